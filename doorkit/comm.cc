// The comm dispatch. FOSSIL and XFOSSIL serve the caller over the handle the
// BBS left open for the door (standard input/output, an inherited socket or a
// terminal); the link comes from the platform's process-wide table, so the
// transfer engine takes over the very link the door uses. The internal UART
// and DigiBoard methods drive serial devices; until they are built, selecting
// them leaves CommReady false and DoorInit ends with its message.
#include "doorkit/comm.h"

#include <algorithm>
#include <cctype>

#include "doorkit/door_session.h"
#include "platform/line.h"

namespace kiv::door {

namespace {

CommState comm;
platform::Line* link = nullptr;  // opened by CommOpen; never closed (that would hang up)

constexpr size_t kMaxDriverId = 61;

bool IsFossil() { return comm.CommMethod == CommMethodKind::kFossil; }

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

CommState& Comm() { return comm; }

void ResetComm() {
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
  text.clear();
}

void CommUseInternal() { comm.CommMethod = CommMethodKind::kInternal; }

void CommOpen(uint8_t port) {
  comm.CommPortNumber = port;
  DoorSession& s = Session();
  if (!IsFossil()) {
    s.CommReady = false;
    return;
  }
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
  if (link && port > 0) platform::ServePort(port, link);
}

void CommSetSpeed(int32_t speed) {
  if (!link || (IsFossil() && Session().ExtendedFossil)) return;
  link->SetSpeed(speed);  // applies to serial devices only
}

void CommSendChar(char ch) {
  if (link) link->Send(static_cast<uint8_t>(ch));
}

void CommSend(const std::string& text) {
  if (link) link->Send(text);
}

char CommReadChar() {
  if (!link) return 0;
  int byte = link->ReadByte();
  return byte < 0 ? '\0' : static_cast<char>(byte);
}

bool CommCharAvailable() { return link && link->ByteWaiting(); }

bool CommCarrier() { return link && link->Carrier(); }

void CommFlushOutput() {
  if (link) link->Drain();
}

// Deinitialising a FOSSIL port leaves the handle open: the caller stays
// connected and the link stays in the port table for the transfer engine.
void CommClose() {}

void CommClosePort(uint8_t) {}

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

platform::Line* ActiveLine() { return link; }

}  // namespace kiv::door
