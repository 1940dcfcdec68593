// The comm dispatch. FOSSIL and XFOSSIL serve the caller over the handle the
// BBS left open for the door (standard input/output, an inherited socket or a
// terminal). The internal UART method (uart_driver.h) and the DigiBoard
// method (digi_driver.h) drive the serial device of the COM port. Either way
// the link sits in the platform's port table, so the transfer engine takes
// over the very link the door uses.
#include "doorkit/comm.h"

#include <algorithm>
#include <cctype>

#include "doorkit/digi_driver.h"
#include "doorkit/door_session.h"
#include "doorkit/serial_device.h"
#include "doorkit/uart_driver.h"
#include "platform/clock.h"
#include "platform/line.h"

namespace kiv::door {

namespace {

CommState comm;
platform::Line* link = nullptr;  // FOSSIL's, opened by CommOpen; never closed (that would hang up)

constexpr size_t kMaxDriverId = 61;
// How long the door waits before it looks at CTS and the carrier again.
constexpr int kSendWaitMs = 1;

bool IsFossil() { return comm.CommMethod == CommMethodKind::kFossil; }

void OpenFossil(uint8_t port) {
  DoorSession& s = Session();
  platform::Line& line = platform::InheritedLine();
  if (s.ExtendedFossil) {
    // Taken over as the BBS left it: nothing is set up, the queues start empty.
    line.PurgeOutput();
    line.PurgeInput();
    s.CommReady = true;
  } else {
    s.CommReady = line.IsOpen();
  }
  link = s.CommReady ? &line : nullptr;
  // Whatever the port number (none at all, 0, from a drop file without a port
  // field), transfers go over the line the BBS handed over.
  if (link) platform::ServePort(port, link);
}

// The serial methods wait before each character until the device can take it
// (the UART: CTS on and nothing queued; the DigiBoard: room reported), and
// give the character up when the carrier goes meanwhile.
bool WaitToSend() {
  const uint8_t port = comm.CommPortNumber;
  for (;;) {
    bool ready = comm.CommMethod == CommMethodKind::kDigi
                     ? DigiTxReady()
                     : !UartCtsOff(port) && !UartTransmitBusy(port);
    if (ready) return true;
    if (!CommCarrier()) return false;
    SessionClock().Sleep(kSendWaitMs);
  }
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

CommState& Comm() { return comm; }

void ResetComm() {
  UartReset();
  DigiReset();
  CloseSerialDevices();
  comm = CommState{};
  link = nullptr;
}

void CommUseFossil(std::string& id) {
  comm.CommMethod = CommMethodKind::kFossil;
  id = "KIV line: " + platform::InheritedLine().Description();
  if (id.size() > kMaxDriverId) id.resize(kMaxDriverId);
  if (Upper(id).find("BNU") != std::string::npos) comm.BnuFossil = true;
}

void CommUseDigi(std::string& text) {
  comm.CommMethod = CommMethodKind::kDigi;
  text = DigiDescription();
}

void CommUseInternal() { comm.CommMethod = CommMethodKind::kInternal; }

void CommOpen(uint8_t port) {
  comm.CommPortNumber = port;
  DoorSession& s = Session();
  switch (comm.CommMethod) {
    case CommMethodKind::kFossil:
      OpenFossil(port);
      break;
    case CommMethodKind::kInternal:
      UartCloseAll();
      s.CommReady = UartOpen(port, comm.InBufferSize, comm.OutBufferSize);
      break;
    case CommMethodKind::kDigi:
      s.CommReady = DigiOpen();
      break;
  }
}

void CommSetSpeed(int32_t speed) {
  switch (comm.CommMethod) {
    case CommMethodKind::kFossil:
      if (link && !Session().ExtendedFossil) link->SetSpeed(speed);  // serial devices only
      break;
    case CommMethodKind::kInternal:
      UartSetLine(comm.CommPortNumber, speed, 8, 'N', 1);
      break;
    case CommMethodKind::kDigi:
      DigiSetSpeed();
      break;
  }
}

void CommSendChar(char ch) {
  const uint8_t byte = static_cast<uint8_t>(ch);
  switch (comm.CommMethod) {
    case CommMethodKind::kFossil:
      if (link) link->Send(byte);
      break;
    case CommMethodKind::kInternal:
      if (WaitToSend()) UartWriteChar(comm.CommPortNumber, byte);
      break;
    case CommMethodKind::kDigi:
      if (WaitToSend()) DigiSendChar(byte);
      break;
  }
}

void CommSend(const std::string& text) {
  if (IsFossil()) {
    if (link) link->Send(text);
    return;
  }
  for (char ch : text) CommSendChar(ch);
}

char CommReadChar() {
  switch (comm.CommMethod) {
    case CommMethodKind::kFossil: {
      int byte = link ? link->ReadByte() : -1;
      return byte < 0 ? '\0' : static_cast<char>(byte);
    }
    case CommMethodKind::kInternal:
      return static_cast<char>(UartReadChar(comm.CommPortNumber));
    case CommMethodKind::kDigi: {
      uint8_t ch = 0;
      DigiReadChar(ch);
      return static_cast<char>(ch);
    }
  }
  return '\0';
}

bool CommCharAvailable() {
  switch (comm.CommMethod) {
    case CommMethodKind::kFossil:
      return link && link->ByteWaiting();
    case CommMethodKind::kInternal:
      return UartCharWaiting(comm.CommPortNumber);
    case CommMethodKind::kDigi:
      return DigiCharAvailable();
  }
  return false;
}

bool CommCarrier() {
  switch (comm.CommMethod) {
    case CommMethodKind::kFossil:
      return link && link->Carrier();
    case CommMethodKind::kInternal:
      return UartCarrier(comm.CommPortNumber);
    case CommMethodKind::kDigi:
      return DigiCarrier();
  }
  return false;
}

void CommFlushOutput() {
  switch (comm.CommMethod) {
    case CommMethodKind::kFossil:
      if (link) link->Drain();
      break;
    case CommMethodKind::kInternal:
      UartWaitSent(comm.CommPortNumber);
      break;
    case CommMethodKind::kDigi:
      DigiFlush();
      break;
  }
}

// Deinitialising a FOSSIL port leaves the handle open, and the DigiBoard's
// driver keeps its channel: the caller stays connected and the link stays in
// the port table for the transfer engine. The internal UART gives back its
// rings; its device stays open with DTR up.
void CommClose() {
  if (comm.CommMethod == CommMethodKind::kInternal) UartCloseAll();
}

void CommClosePort(uint8_t port) {
  if (comm.CommMethod == CommMethodKind::kInternal) UartClose(port);
}

void GetCommPortTable(std::array<uint16_t, 5>& bases, std::array<uint8_t, 5>& irqs) {
  const CommState defaults;
  bases = defaults.PortBase;
  irqs = defaults.PortIrq;
}

void SetCommPortTable(const std::array<uint16_t, 5>& bases, const std::array<uint8_t, 5>& irqs) {
  comm.PortBase = bases;
  comm.PortIrq = irqs;
}

void DoorPortRelease() {
  DoorSession& s = Session();
  if (!s.PortOpen) return;
  s.PortOpen = false;
  CommFlushOutput();
  CommClose();
}

void DoorPortReopen() {
  DoorSession& s = Session();
  CommOpen(s.ComPort);
  CommSetSpeed(s.LockedBaud != 0 ? s.LockedBaud : s.Baud);
  s.PortOpen = true;
}

void CommShutdown() {
  DoorSession& s = Session();
  if (s.PortOpen) CommFlushOutput();
  if (!s.ExtendedFossil) CommClosePort(s.ComPort);
  s.PortOpen = false;
}

platform::Line* ActiveLine() {
  switch (comm.CommMethod) {
    case CommMethodKind::kFossil:
      return link;
    case CommMethodKind::kInternal:
      return UartLine(comm.CommPortNumber);
    case CommMethodKind::kDigi:
      return DigiLine();
  }
  return nullptr;
}

}  // namespace kiv::door
