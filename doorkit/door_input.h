// The door's input: keys from the caller and the local keyboard. All waiting
// happens in DoorReadKey, which is also where the kit runs its periodic work
// (carrier check, status line, time limit, inactivity, sysop keys, idle wait).
#pragma once

#include <string>

namespace kiv::door {

// One character, never 0, 1 or 14.
char DoorReadKey();
// One line without its CR: echo, BS editing, command stacking with ";".
std::string DoorReadLine();
// A key waits on either side (no carrier test, no idle work).
bool DoorKeyPressed();

bool RemoteGetChar(char& ch);
// One poll of both sides plus the idle work; a character or 0.
char PollInput();
// One local key; extended keys go to the sysop-key handler.
char ReadLocalKey();
std::string PopStackedCommand();

}  // namespace kiv::door
