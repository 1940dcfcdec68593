// The door's input: keys from the caller and the local keyboard. All waiting
// happens in DoorReadKey, which is also where the kit runs its periodic work
// (carrier check, status line, time limit, inactivity, sysop keys, idle wait).
#pragma once

#include <cstdint>
#include <string>

namespace kiv::door {

// One character, never 0, 1 or 14.
char DoorReadKey();
// One line without its CR: echo, BS editing, command stacking with ";".
std::string DoorReadLine();
// A key waits on either side (no carrier test, no idle work).
bool DoorKeyPressed();

// The caller's next character, with the cursor report the RIP query asked
// for taken out while it is awaited.
bool RemoteGetChar(char& ch);
// Sets the input to take out the answer to a cursor-position request just
// sent (ESC [ row ; col R); State().CursorReportSeen says when it came.
void AwaitCursorReport();
// When the key wait must come round again, on the clock's monotonic count:
// now when received input already waits in the door's own buffers (a sleep
// on the descriptor would not end for it), the release of held bytes that may
// begin a cursor report, or INT64_MAX when neither.
int64_t RemoteInputDueMs();
// One poll of both sides plus the idle work; a character or 0.
char PollInput();
// One local key; extended keys go to the sysop-key handler.
char ReadLocalKey();
std::string PopStackedCommand();

}  // namespace kiv::door
