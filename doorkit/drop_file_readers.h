// The drop-file readers: each reads the file that one BBS package writes
// for a call (in the folder DropFilePath names as it is given, or the current
// directory; the file's name in any case, see platform/drop_file_finder.h)
// and fills the caller's fields of DoorConfig. A missing file ends
// the program with the reader's message (DropFileError); a short, empty or
// garbled file is no error: its missing or unreadable fields give 0 or empty
// text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kiv::door {

void ReadDorinfoFile();    // QUICK, RBBS, DORINFO1: DORINFOn.DEF
void ReadPcboard12File();  // PCB12: PCBOARD.SYS, version 12 layout
void ReadChainFile();      // WWIV: CHAIN.TXT (with the screen length)
void ReadPcboard15File();  // PCB15, PCB14: PCBOARD.SYS, version 14/15 layout
void ReadInfoBbsFile();    // PHOENIX: INFO.BBS
void ReadDoorSysFile();    // DOORSYS: DOOR.SYS (with the screen length)
void ReadSfdoorsFile();    // SPITFIRE: SFDOORS.DAT
void ReadJumperFile();     // 2AM: JUMPER.DAT
void ReadTribbsFile();     // TRIBBS: TRIBBS.SYS
// DOOR32: DOOR32.SYS. Comm type 0 is a session at the local keyboard; for
// comm types 1 and 2 an open descriptor on line 2 (3 and up) becomes
// CallerFd, unless /D set it already, and Door32Serial (type 1) or
// Door32Socket (type 2) is set.
// A time left that cannot be minutes gives MaxTime and a line saying so.
// DOOR.SYS, DOOR32.SYS and TRIBBS.SYS name the node: it is taken unless /N
// gave one, and a number that is no node (above kMaxNode) ends the door.
void ReadDoor32File();

// The node part of a DORINFO file name: decimal for 0..9 and above 35, one
// letter ("A" for 10 .. "Z" for 35) in between.
std::string DorinfoNodeText(uint16_t node);

// A Microsoft Binary Format single (four bytes, low mantissa byte first, the
// exponent last with bias 129, the sign in the top bit of the third byte).
double MbfSingle(std::string_view four_bytes);

// CHAIN.TXT's seconds left, a decimal number with an optional fraction of any
// width, as whole minutes (0 when the text is no such number).
int16_t ChainMinutesLeft(std::string_view seconds_text);

}  // namespace kiv::door
