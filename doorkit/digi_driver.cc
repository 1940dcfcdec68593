#include "doorkit/digi_driver.h"

#include <array>

#include "doorkit/comm.h"
#include "doorkit/serial_device.h"
#include "platform/line.h"

namespace kiv::door {

namespace {

constexpr size_t kMaxDriverName = 7;

// DigiAdapterNames, by adapter code 1..5.
constexpr std::array<const char*, 5> kAdapterNames = {"COM/Xi", "MC/Xi", "PC/Xe", "PC/Xi", "PC/Xm"};

bool tx_ready = false;
bool opened = false;

platform::Line* Channel() { return opened ? SerialDevice(Comm().CommPortNumber) : nullptr; }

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

std::string DigiDescription() {
  std::string path = SerialDevicePath(Comm().CommPortNumber);
  return DigiDescriptionText(path.empty() ? "" : platform::TtyDriverName(path), std::nullopt,
                             std::nullopt);
}

bool DigiOpen() {
  opened = OpenSerialDevice(Comm().CommPortNumber) != nullptr;
  tx_ready = false;
  return opened;
}

// The device takes every character (it waits for room itself), so the
// channel always has room afterwards.
void DigiSendChar(uint8_t ch) {
  platform::Line* line = Channel();
  if (line) line->Send(ch);
  tx_ready = line != nullptr;
}

bool DigiReadChar(uint8_t& ch) {
  ch = 0;
  platform::Line* line = Channel();
  if (!line || !line->ByteWaiting()) return false;
  // Framing and parity errors are not reported by a raw device: every byte
  // that arrives counts as good.
  ch = static_cast<uint8_t>(line->ReadByte());
  return true;
}

bool DigiCharAvailable() {
  platform::Line* line = Channel();
  return line && line->ByteWaiting();
}

bool DigiCarrier() {
  platform::Line* line = Channel();
  tx_ready = line != nullptr;
  return line && line->Carrier();
}

void DigiSetSpeed() {}

void DigiFlush() {
  if (platform::Line* line = Channel()) line->Drain();
}

bool DigiTxReady() { return tx_ready; }

platform::Line* DigiLine() { return Channel(); }

void DigiReset() {
  tx_ready = false;
  opened = false;
}

}  // namespace kiv::door
