// The comm layer holds one line for whichever method opened it. The methods
// differ only in where the line comes from and how it is set up; after that
// the kernel's buffers are the only queues, and every operation is the
// line's own.
#include "doorkit/comm.h"

#include "doorkit/digi_driver.h"
#include "doorkit/door_config.h"
#include "doorkit/door_session.h"
#include "doorkit/line_settings.h"
#include "doorkit/serial_device.h"
#include "platform/line.h"

namespace kiv::door {

namespace {

platform::Line* line = nullptr;  // owned by the platform or by serial_device.cc

constexpr size_t kMaxDriverId = 61;
// The internal method drives COM1..COM4.
constexpr uint8_t kInternalPorts = 4;

// The handle the BBS left open, when it is open; only a serial device takes
// the speed.
platform::Line* OpenFossil(int32_t speed) {
  platform::Line& inherited = platform::InheritedLine();
  if (!inherited.IsOpen()) return nullptr;
  inherited.SetSpeed(speed);
  return &inherited;
}

// Taken over as the BBS left it: nothing is set up, the queues start empty.
platform::Line* OpenExtendedFossil() {
  platform::Line& inherited = platform::InheritedLine();
  inherited.PurgeOutput();
  inherited.PurgeInput();
  return &inherited;
}

// Raw 8N1 with RTS/CTS at the clamped speed (the device opens with CLOCAL and
// HUPCL off). What arrived before the door opened the port again answers
// nothing the door asked, so it goes.
platform::Line* OpenInternal(uint8_t port, int32_t speed) {
  if (port < 1 || port > kInternalPorts) return nullptr;
  platform::Line* device = OpenSerialDevice(port);
  if (!device) return nullptr;
  device->SetSpeed(DeviceSpeed(speed));
  device->SetFormat(LineFrame(8, 'N', 1));
  device->PurgeInput();
  return device;
}

platform::Line* OpenLine(CommMethod method, uint8_t port, int32_t speed) {
  switch (method) {
    case CommMethod::kFossil:
      return OpenFossil(speed);
    case CommMethod::kExtendedFossil:
      return OpenExtendedFossil();
    case CommMethod::kInternal:
      return OpenInternal(port, speed);
    case CommMethod::kDigi:
      return OpenSerialDevice(port);  // the channel keeps the speed it has
  }
  return nullptr;
}

}  // namespace

std::string CommDriverDescription(CommMethod method, uint8_t port) {
  switch (method) {
    case CommMethod::kFossil:
    case CommMethod::kExtendedFossil:
      return ("KIV line: " + platform::InheritedLine().Description()).substr(0, kMaxDriverId);
    case CommMethod::kDigi:
      return DigiDescription(port);
    case CommMethod::kInternal:
      break;
  }
  return "";
}

// The one place that decides on telnet. kAuto is raw until the DOOR32.SYS
// reader says whether the caller's socket was handed over as comm type 2.
bool TelnetWanted(const DoorConfig& config) {
  switch (config.Telnet) {
    case TelnetMode::kOn:
      return true;
    case TelnetMode::kOff:
    case TelnetMode::kAuto:
      break;
  }
  return false;
}

void CommOpen(uint8_t port, int32_t speed) {
  const DoorConfig& config = Config();
  DoorState& state = State();
  line = OpenLine(config.Comm, port, speed);
  // TELNET on a pipe or a terminal is the sysop's explicit wish and is
  // honoured there too. Opening again after a transfer keeps the codec and
  // its negotiated state.
  if (line && IsFossil(config.Comm) && TelnetWanted(config)) line->UseTelnet();
  state.CommReady = line != nullptr;
  // Whatever the port number (none at all, 0, from a drop file without a
  // port field), transfers go over the line the door uses.
  if (line) platform::ServePort(port, line);
}

void CommSendChar(char ch) {
  if (line) line->Send(static_cast<uint8_t>(ch));
}

void CommSend(const std::string& text) {
  if (line) line->Send(text);
}

char CommReadChar() {
  int byte = line ? line->ReadByte() : -1;
  return byte < 0 ? '\0' : static_cast<char>(byte);
}

bool CommCharAvailable() { return line && line->ByteWaiting(); }

bool CommCarrier() { return line && line->Carrier(); }

void CommFlushOutput() {
  if (line) line->Drain();
}

void DoorPortRelease() {
  DoorState& s = State();
  if (!s.PortOpen) return;
  s.PortOpen = false;
  CommFlushOutput();
}

void DoorPortReopen() {
  const DoorConfig& config = Config();
  DoorState& state = State();
  CommOpen(config.ComPort, config.LockedBaud != 0 ? config.LockedBaud : config.Baud);
  state.PortOpen = true;
}

void CommShutdown() {
  DoorState& s = State();
  if (s.PortOpen) CommFlushOutput();
  s.PortOpen = false;
}

platform::Line* ActiveLine() { return line; }

void ResetComm() {
  line = nullptr;
  CloseSerialDevices();
}

}  // namespace kiv::door
