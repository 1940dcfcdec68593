// The door's input: keys from the caller and the local keyboard. All waiting
// happens in DoorReadKey, which is also where the kit runs its periodic work
// (carrier check, status line, time limit, inactivity, sysop keys, idle wait).
#pragma once

#include <cstdint>
#include <string>

#include "doorkit/door_state.h"

namespace kiv::door {

// One character, never 0, 1 or 14; editing keys are passed over.
char DoorReadKey();
// One line without its CR: echo, editing (BS or DEL, the cursor keys, Home,
// End, Delete; Up and Down recall the lines entered before), command
// stacking with ";". Whatever writes over the line while it is typed (a
// chat, a warning) has prompt (when given) and the line drawn again.
std::string DoorReadLine(void (*prompt)() = nullptr);
// A key waits on either side (no carrier test, no idle work).
bool DoorKeyPressed();

// The caller's next key: a character, or an editing key that a cursor or
// function key's sequence stands for (any other sequence is dropped, and the
// cursor report the RIP query asked for is taken out while it is awaited).
bool RemoteGetKey(DoorKey& key);
// The caller's next character; editing keys are passed over.
bool RemoteGetChar(char& ch);
// Sets the input to take out the answer to a cursor-position request just
// sent (ESC [ row ; col R); State().CursorReportSeen says when it came.
void AwaitCursorReport();
// When the key wait must come round again, on the clock's monotonic count:
// now when received input already waits in the door's own buffers (a sleep
// on the descriptor would not end for it), the release of held bytes that may
// begin a cursor report, or INT64_MAX when neither.
int64_t RemoteInputDueMs();
// One poll of both sides plus the idle work: a key, or none.
DoorKey PollKey();
// The same, its character or 0.
char PollInput();
// One local key; a function key goes to the sysop-key handler, and its
// action's result is the key's character.
DoorKey ReadLocalKey();
std::string PopStackedCommand();

}  // namespace kiv::door
