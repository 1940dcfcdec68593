#include "doorkit/digi_driver.h"

#include <array>

#include "doorkit/serial_device.h"
#include "platform/line.h"

namespace kiv::door {

namespace {

constexpr size_t kMaxDriverName = 7;

// By adapter code 1..5.
constexpr std::array<const char*, 5> kAdapterNames = {"COM/Xi", "MC/Xi", "PC/Xe", "PC/Xi", "PC/Xm"};

}  // namespace

std::string DigiDescriptionText(std::string_view driver_name,
                                const std::optional<DigiVersion>& version,
                                const std::optional<uint8_t>& adapter_code) {
  std::string name(driver_name.substr(0, driver_name.find('\0')).substr(0, kMaxDriverName));
  std::string version_part, tail = " ";
  if (version) {
    version_part = " Version[" + std::to_string(version->number) + "] : ";
    tail = std::to_string(version->second);
  }
  std::string model;
  if (adapter_code) {
    uint8_t code = *adapter_code;
    bool named = code >= 1 && static_cast<size_t>(code) <= kAdapterNames.size();
    model = named ? kAdapterNames[code - 1u] : std::to_string(code);
  }
  return name + version_part + model + tail;
}

std::string DigiDescription(uint8_t port) {
  std::string path = SerialDevicePath(port);
  return DigiDescriptionText(path.empty() ? "" : platform::TtyDriverName(path), std::nullopt,
                             std::nullopt);
}

}  // namespace kiv::door
