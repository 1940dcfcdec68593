#include "doorkit/serial_device.h"

#include <array>
#include <memory>

#include "doorkit/door_session.h"
#include "platform/line.h"

namespace kiv::door {

namespace {

constexpr uint8_t kNamedPorts = 4;  // COMDEV1..COMDEV4

std::array<std::unique_ptr<platform::Line>, 256> devices;

}  // namespace

std::string SerialDevicePath(uint8_t port) {
  if (port == 0) return "";
  if (port <= kNamedPorts && !Config().ComDevice[port].empty()) return Config().ComDevice[port];
  return "/dev/ttyS" + std::to_string(port - 1);
}

platform::Line* OpenSerialDevice(uint8_t port) {
  if (port == 0) return nullptr;
  std::unique_ptr<platform::Line>& device = devices[port];
  if (!device) device = platform::Line::OpenDevice(SerialDevicePath(port));
  return device.get();
}

void CloseSerialDevices() {
  for (std::unique_ptr<platform::Line>& device : devices) device.reset();
}

}  // namespace kiv::door
