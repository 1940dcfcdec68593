// The local status row, the time limit, inactivity and the session's ways out
// that the key wait finds (time up, carrier lost, inactive caller).
#pragma once

#include <cstdint>
#include <string_view>

#include "doorkit/door_session.h"

namespace kiv::door {

// The caller's minutes left: the drop file's, the sysop's F7/F8 minutes, less
// the whole minutes since the session's start.
int16_t MinutesLeft();
// The count of ReadMilliseconds at which the time limit ends the session
// (MinutesLeft reaches 0), so that a transfer can be ended there too.
int64_t TimeUpAtMs();

void StatusUpdate();
// The key wait comes round every second: for the status line's clock on a
// sysop's screen, or for a serial device's carrier, which is read from the
// device and wakes nobody. Otherwise only input and the time checks wake it.
bool WakeEachSecond();
// When the key wait must next look at the clock, on its monotonic count: the
// status line's next second when WakeEachSecond, otherwise the next minute of
// the time limit (with the status line on) or the inactivity warning or
// hang-up, whichever comes first.
int64_t NextTimeCheckMs();
void InactivityCheck();
// The caller's activity (a caller's key, the end of a transfer): renews the
// inactivity reference and the time of day F6 shows.
void NoteActivity();
// A key from the local keyboard. In a local session it is the caller's; in a
// remote one it is the sysop's, which keeps no idle caller on, except in a
// chat, where the caller reads what the sysop types: there it renews the
// inactivity reference, not F6's time.
void NoteLocalKey();

// The session's time is used up (with the status line on, which keeps the
// time limit), or the door has the line and its caller has been inactive
// past the limit (in a transfer the engine's minute without progress
// stands for that): what no wait for room in the caller's line outlasts.
bool SessionLimitReached();

// The session's ends, each with its reason for standard error and kiv.log.
[[noreturn]] void CarrierLostExit();
[[noreturn]] void UserInactiveExit();
// The line's output waits ended at SessionLimitReached: the ending of the
// limit reached, without last words for a caller who reads nothing.
[[noreturn]] void OutputBlockedExit();
// SIGTERM, or SIGHUP when the local terminal hung up: an orderly stop.
[[noreturn]] void SignalStopExit();

// Drawing on the status row: for its lifetime the whole screen is the console
// window and the status colours are set; Restore() (or the end of the scope)
// puts back the local colours, the text window (all rows but the last) and
// the cursor, and shows the cursor unless LocalScreenOff.
class StatusRowScope {
 public:
  StatusRowScope();
  ~StatusRowScope();
  StatusRowScope(const StatusRowScope&) = delete;
  StatusRowScope& operator=(const StatusRowScope&) = delete;
  void Restore();

 private:
  int x_ = 1, y_ = 1;
  uint16_t foreground_ = 7, background_ = 0;
  bool restored_ = false;
};

// Inside a StatusRowScope: blanks the status row from column on, and writes
// text at column, clipped to the row (the cursor does not move, the screen
// never scrolls).
void ClearStatusRowFrom(int column);
void PutStatusText(int column, std::string_view text);

// The maker credit line of the status row (26 characters).
extern const char kMakerCredit[];

}  // namespace kiv::door
