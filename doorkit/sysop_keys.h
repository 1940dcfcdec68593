// The sysop's function keys on the local keyboard, and the split chat.
#pragma once

#include <cstdint>

namespace kiv::door {

// Acts on an extended key's scan code; the character to deliver: 3 after a
// chat, otherwise 0.
char HandleSysopKey(uint8_t scan_code);
void ToggleHelpLine();
void SysopChat();
void EjectCaller();

}  // namespace kiv::door
