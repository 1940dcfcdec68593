// Where the caller's name and time come from: the drop file of one BBS
// package (the control file's BBSTYPE), the local keyboard (LOCAL or /L) or
// the test user (/F or /H).
#pragma once

#include <cstdint>

namespace kiv::door {

enum class BbsType : uint8_t {
  kTestUser,    // /F or /H: a fixed caller, no questions asked
  kLocal,       // LOCAL: the name typed at the local keyboard
  kNoDropFile,  // the program has set the caller's fields itself
  kQuick,       // DORINFOn.DEF, its graphics value counted one higher
  kPcb12,       // PCBOARD.SYS, version 12 layout
  kWwiv,        // CHAIN.TXT
  kPcb15,       // PCBOARD.SYS, version 14/15 layout, with its RIP flag
  kRbbs,        // DORINFOn.DEF
  kPhoenix,     // INFO.BBS
  kDorinfo1,    // DORINFO1.DEF on every node, graphics counted one higher
  kPcb14,       // PCBOARD.SYS, version 14/15 layout
  kDoorSys,     // DOOR.SYS
  kSpitfire,    // SFDOORS.DAT
  kTwoAm,       // JUMPER.DAT
  kTribbs,      // TRIBBS.SYS
  kDoor32,      // DOOR32.SYS
};

// The test user and the local logon are sessions at the local keyboard.
constexpr bool IsLocalLogon(BbsType type) {
  return type == BbsType::kTestUser || type == BbsType::kLocal;
}

}  // namespace kiv::door
