// The comm dispatch: the one set of line operations the kit uses, each
// dispatching on the selected method (FOSSIL/XFOSSIL: the handle the BBS left
// open; the internal UART and DigiBoard: serial devices), the port hand-over
// around transfers and the release at the end.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kiv::platform {
class Line;
}

namespace kiv::door {

enum class CommMethodKind : uint8_t { kFossil = 0, kInternal = 1, kDigi = 3 };

struct CommState {
  CommMethodKind CommMethod = CommMethodKind::kInternal;
  uint8_t CommPortNumber = 1;
  bool BnuFossil = false;
  uint16_t InBufferSize = 2048, OutBufferSize = 2048;
  std::array<uint16_t, 5> PortBase{0, 0x3F8, 0x2F8, 0x3E8, 0x2E8};
  std::array<uint8_t, 5> PortIrq{0, 4, 3, 4, 3};
};
CommState& Comm();
void ResetComm();

void CommUseFossil(std::string& id);
void CommUseDigi(std::string& text);
void CommUseInternal();
void CommOpen(uint8_t port);
void CommSetSpeed(int32_t speed);
void CommSendChar(char ch);
void CommSend(const std::string& text);  // the characters in order, as CommSendChar
char CommReadChar();
bool CommCharAvailable();
bool CommCarrier();
void CommFlushOutput();
void CommClose();
void CommClosePort(uint8_t port);
void GetCommPortTable(std::array<uint16_t, 5>& bases, std::array<uint8_t, 5>& irqs);
void SetCommPortTable(const std::array<uint16_t, 5>& bases, const std::array<uint8_t, 5>& irqs);

void DoorPortRelease();
void DoorPortReopen();
void CommShutdown();

// The link in use (null when no port is open): the idle wait watches it.
platform::Line* ActiveLine();

}  // namespace kiv::door
