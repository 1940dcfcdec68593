// DoorState: what changes while the caller is on: the time used and the
// sysop's adjustments, the last activity, the line, the chat and the help
// line, the colours last sent and shown, and the input the door is in the
// middle of. DoorInit sets its starting values; the parts of the kit that
// run the session change it.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "platform/line_editor.h"
#include "platform/program_end.h"

namespace kiv::door {

struct ClockReading {
  uint16_t hour = 0, minute = 0, second = 0;
};

// A key from either side: a character, or an extended key (scan != 0: an
// editing key, or a sysop's function key whose action left ch, what a
// single-key wait is given; 0 for none).
struct DoorKey {
  char ch = 0;
  uint8_t scan = 0;
};

struct DoorState {
  // The time limit and the inactivity time-out count the clock's monotonic
  // milliseconds, which a change of the wall clock (summer time, the sysop
  // setting the time) leaves alone.
  int64_t StartMs = 0;             // the session's start
  // The caller's activity: a key from the caller (in a local session, from
  // the local keyboard) or a transfer's end; in a chat the sysop's keys
  // renew ActivityMs too. The sysop's other keys leave both alone.
  int64_t ActivityMs = 0;          // the inactivity limit counts from here
  ClockReading ActivityTimeOfDay;  // the caller's last key on the wall clock (F6 shows it)
  bool InactivityWarned = false;   // the 3-minute warning was shown since ActivityMs
  int16_t TimeAdjust = 0;          // minutes the sysop gave (F7) or took (F8)

  // The status line and the sysop's keys.
  bool StatusRedraw = true;
  uint16_t StatusLastSecond = 999;
  bool HelpLineShown = false;
  bool InChat = false;

  // The colours last sent to the caller and set on the local screen.
  uint8_t RemoteForeground = 7, RemoteBackground = 0;
  uint16_t LocalForeground = 7, LocalBackground = 0;

  // Input.
  bool LastKeyRemote = false;
  bool RemoteCrSeen = false;  // the caller's last character was a CR
  std::string StackedInput;
  int16_t IdlePollCount = 0;
  // The caller's bytes become keys: a cursor or function key's escape
  // sequence is one key (an editing key, or nothing), and while the RIP
  // query's cursor-position report is awaited (until CursorReportUntilMs)
  // the report is taken out. Bytes that may begin a sequence are held back
  // (HeldInput, since HeldSinceMs); keys ready to read wait in TypedInput.
  int64_t CursorReportUntilMs = -1;
  bool CursorReportSeen = false;
  std::string HeldInput;
  int64_t HeldSinceMs = 0;
  std::deque<DoorKey> TypedInput;
  // Input that held no key (NULs, telnet negotiation, sequences that stand
  // for no key): the line's arrival count last seen (CommBytesArrived), and
  // the run of such input without a pause, from KeylessSinceMs (-1: none)
  // to KeylessLastMs.
  uint64_t ArrivedSeen = 0;
  uint64_t ArrivedAtPause = 0;  // the count at the last paced poll's pause
  int64_t KeylessSinceMs = -1;
  int64_t KeylessLastMs = 0;
  // The lines entered this session, for Up and Down at the prompt.
  platform::LineHistory History;
  // Text written to the caller's screen so far (a count of writes): a line
  // being typed that sees it change under it is drawn again.
  uint64_t TextWrites = 0;

  // The line.
  bool PortOpen = false;
  bool CommReady = false;

  platform::ExitHandler PreviousExitHandler = nullptr;
};

// The running state.
DoorState& State();

}  // namespace kiv::door
