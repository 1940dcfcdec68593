#include "doorkit/uart_driver.h"

#include <array>
#include <optional>

#include "doorkit/serial_device.h"
#include "doorkit/uart_buffers.h"
#include "platform/line.h"

namespace kiv::door {

namespace {

// The rings of each port (1..4), obtained at open and given back at close.
std::array<std::optional<UartBuffers>, 5> rings;

bool ValidPort(uint8_t port) { return port >= 1 && port <= 4; }

struct UartPort {
  UartBuffers* buffers;
  platform::Line* device;
};

std::optional<UartPort> OpenPort(uint8_t port) {
  if (!ValidPort(port) || !rings[port]) return std::nullopt;
  return UartPort{&*rings[port], SerialDevice(port)};
}

// The device of a valid port that has been opened once, else null.
platform::Line* Device(uint8_t port) { return ValidPort(port) ? SerialDevice(port) : nullptr; }

// What the device has received goes into the ring, as the UART's interrupt
// would store it: once the ring is full the rest is lost (status 10h). The
// device is read at most every few milliseconds, so this costs no system call
// per character.
void PumpReceived(const UartPort& p) {
  while (p.device->ByteWaiting())
    p.buffers->StoreReceived(static_cast<uint8_t>(p.device->ReadByte()));
}

// Queued characters go on to the device, which takes them all (it waits for
// room itself, and holds output back while CTS is off).
void PumpTransmit(const UartPort& p) {
  while (p.buffers->TransmitPending()) p.device->Send(p.buffers->TakeTransmit());
}

}  // namespace

bool UartOpen(uint8_t port, uint16_t receive_size, uint16_t transmit_size) {
  if (!ValidPort(port) || rings[port] || !OpenSerialDevice(port)) return false;
  rings[port].emplace(receive_size, transmit_size);
  return true;
}

void UartClose(uint8_t port) {
  if (ValidPort(port)) rings[port].reset();
}

void UartCloseAll() {
  for (uint8_t port = 1; port <= 4; ++port) UartClose(port);
}

void UartSetLine(uint8_t port, int32_t speed, int data_bits, char parity, int stop_bits) {
  std::optional<UartPort> p = OpenPort(port);
  if (!p) return;
  p->device->SetSpeed(UartLineSpeed(speed));
  p->device->SetFormat(UartFrame(data_bits, parity, stop_bits));
  UartClearBuffers(port, 'B');
}

void UartClearBuffers(uint8_t port, char which) {
  std::optional<UartPort> p = OpenPort(port);
  if (!p) return;
  p->buffers->Clear(which);
  // What the device read ahead is what the UART's ring would already hold.
  // Characters handed on for sending are on their way, like the one in a
  // UART's shift register, and still go out.
  char upper = static_cast<char>(which & ~0x20);
  if (upper == 'I' || upper == 'B') p->device->PurgeInput();
}

uint8_t UartReadChar(uint8_t port) {
  std::optional<UartPort> p = OpenPort(port);
  if (!p) return 0;
  PumpReceived(*p);
  return p->buffers->TakeReceived();
}

// The ring is passed on to the device at every write, so it always has room.
void UartWriteChar(uint8_t port, uint8_t ch) {
  std::optional<UartPort> p = OpenPort(port);
  if (!p) return;
  p->buffers->QueueTransmit(ch);
  PumpTransmit(*p);
}

bool UartCharWaiting(uint8_t port) {
  std::optional<UartPort> p = OpenPort(port);
  if (!p) return false;
  PumpReceived(*p);
  return p->buffers->CharWaiting();
}

void UartWaitSent(uint8_t port) {
  std::optional<UartPort> p = OpenPort(port);
  if (!p) return;
  PumpTransmit(*p);
  p->device->Drain();
}

bool UartCarrier(uint8_t port) {
  platform::Line* device = Device(port);
  return device && device->Carrier();
}

bool UartCtsOff(uint8_t port) {
  platform::Line* device = Device(port);
  return device && !device->ClearToSend();
}

bool UartTransmitBusy(uint8_t port) {
  std::optional<UartPort> p = OpenPort(port);
  return p && p->buffers->TransmitPending();
}

uint8_t UartStatus(uint8_t port) {
  std::optional<UartPort> p = OpenPort(port);
  return p ? p->buffers->status() : static_cast<uint8_t>(kReceiveEmpty | kTransmitEmpty);
}

platform::Line* UartLine(uint8_t port) {
  std::optional<UartPort> p = OpenPort(port);
  return p ? p->device : nullptr;
}

void UartReset() {
  for (std::optional<UartBuffers>& ring : rings) ring.reset();
}

}  // namespace kiv::door
