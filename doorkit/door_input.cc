// The door's input. The key wait is a poll of both sides; every poll also
// tests the carrier. A poll that finds no key gives the time slice back: it
// sleeps until input comes or the next time check is due (the status line's
// next second), so an idle door wakes about once a second and, once awake,
// does one round of work, not a hundred polls that can find nothing. The poll
// counter still brings the status line (with the time limit) up to date at
// the first poll of every 1001.
#include "doorkit/door_input.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "doorkit/comm.h"
#include "doorkit/door_output.h"
#include "doorkit/door_session.h"
#include "doorkit/environment.h"
#include "doorkit/status_line.h"
#include "doorkit/sysop_keys.h"
#include "platform/console.h"
#include "platform/idle.h"
#include "platform/program_end.h"

namespace kiv::door {

namespace {

constexpr size_t kMaxLine = 255;
constexpr int kStatusCycle = 1000;  // the counter runs 0..1000: 1001 polls a cycle

constexpr char kCtrlA = 1;
constexpr char kCtrlN = 14;
constexpr char kBackspace = 8;
constexpr char kTab = 9;
constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;

// Control characters other than BS, TAB and CR, and everything above the
// printable ASCII range, are stored and echoed as a period. A UTF-8 caller's
// characters from 0x80 up are the exception: the comm layer decoded them from
// what the caller typed (anything malformed became '?'), so they are text.
char FilterLineChar(char ch) {
  auto c = static_cast<unsigned char>(ch);
  if (ch == kBackspace || ch == kTab || ch == kCarriageReturn) return ch;
  if (c >= 32 && c <= 126) return ch;
  if (c >= 0x80 && Config().Utf8 && State().LastKeyRemote) return ch;
  return '.';
}

constexpr char kEscape = 27;
// Held bytes that have not become a cursor report within this time were typed
// (a lone ESC): a terminal sends its report in one piece.
constexpr int kHeldInputMs = 150;
// The longest sleep of a door whose console nobody sees, on a line whose
// hang-up wakes it: the time limit's minute.
constexpr int kDetachedIdleMs = 60'000;
// A report later than this after the request is not waited for any more.
constexpr int kCursorReportLateMs = 10'000;

enum class ReportMatch { kPrefix, kComplete, kNone };

// Whether bytes are (the start of) a cursor-position report: ESC [ row ; col R.
ReportMatch MatchCursorReport(std::string_view bytes) {
  constexpr size_t kMaxDigits = 4;
  size_t at = 0;
  for (char expected : {kEscape, '['}) {
    if (at == bytes.size()) return ReportMatch::kPrefix;
    if (bytes[at++] != expected) return ReportMatch::kNone;
  }
  for (char separator : {';', 'R'}) {
    size_t digits = 0;
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') {
      if (++digits > kMaxDigits) return ReportMatch::kNone;
      ++at;
    }
    if (at == bytes.size()) return ReportMatch::kPrefix;
    if (digits == 0 || bytes[at++] != separator) return ReportMatch::kNone;
  }
  return ReportMatch::kComplete;
}

bool CursorReportAwaited() {
  const DoorState& s = State();
  return s.CursorReportUntilMs >= 0 && ReadMilliseconds() < s.CursorReportUntilMs;
}

void ReleaseHeldInput() {
  DoorState& s = State();
  s.TypedInput += s.HeldInput;
  s.HeldInput.clear();
}

// Moves what the caller sent into TypedInput until one byte waits there, and
// takes a cursor report out on the way. Bytes that may still become a report
// stay held until they do, until they cannot, or until kHeldInputMs.
void FillTypedInput() {
  DoorState& s = State();
  while (s.TypedInput.empty()) {
    if (!s.HeldInput.empty() &&
        (!CursorReportAwaited() || ReadMilliseconds() - s.HeldSinceMs >= kHeldInputMs)) {
      ReleaseHeldInput();
      return;
    }
    if (!CommCharAvailable()) return;
    char byte = CommReadChar();
    if (s.HeldInput.empty() && (byte != kEscape || !CursorReportAwaited())) {
      s.TypedInput += byte;
      return;
    }
    if (s.HeldInput.empty()) s.HeldSinceMs = ReadMilliseconds();
    s.HeldInput += byte;
    switch (MatchCursorReport(s.HeldInput)) {
      case ReportMatch::kComplete:
        s.HeldInput.clear();
        s.CursorReportSeen = true;
        s.CursorReportUntilMs = -1;
        return;  // the reader learns of the report before what follows it
      case ReportMatch::kNone:
        // An ESC may begin the report after typed bytes.
        s.HeldInput.pop_back();
        ReleaseHeldInput();
        if (byte == kEscape) {
          s.HeldInput = byte;
          s.HeldSinceMs = ReadMilliseconds();
        } else {
          s.TypedInput += byte;
        }
        break;
      case ReportMatch::kPrefix:
        break;
    }
  }
}

bool RemoteKeyWaiting() {
  FillTypedInput();
  return !State().TypedInput.empty();
}

// The key wait's time slice: sleeps until input comes or the next time check
// is due (the status line's next second, the inactivity limit, a held byte's
// release), then brings the status line (and with it the time limit) up to
// date. A detached caller's door sleeps through the seconds nobody sees.
void IdleUntilDue() {
  const int64_t due = std::min(NextTimeCheckMs(), RemoteInputDueMs());
  const int64_t left = due - ReadMilliseconds();
  const int longest = WakeEachSecond() ? platform::kIdleWaitMs : kDetachedIdleMs;
  const int ms = static_cast<int>(std::clamp<int64_t>(left, 0, longest));
  platform::IdleWait(SessionClock(), LocalConsole(), ActiveLine(), ms);
  if (Config().StatusLineOn) StatusUpdate();
}

}  // namespace

void AwaitCursorReport() {
  DoorState& s = State();
  s.CursorReportSeen = false;
  s.CursorReportUntilMs = ReadMilliseconds() + kCursorReportLateMs;
}

int64_t RemoteInputDueMs() {
  const DoorState& s = State();
  if (!s.TypedInput.empty() || CommInputBuffered()) return ReadMilliseconds();
  if (s.HeldInput.empty()) return INT64_MAX;
  return s.HeldSinceMs + kHeldInputMs;
}

// A terminal that ends its lines with CR LF sends one line end: the LF right
// after a CR is dropped here, where the key wait and the RIP query both read,
// however late it arrives. A lone LF is passed on.
bool RemoteGetChar(char& ch) {
  DoorState& s = State();
  for (;;) {
    if (!RemoteKeyWaiting()) return false;
    ch = s.TypedInput.front();
    s.TypedInput.erase(0, 1);
    bool after_cr = s.RemoteCrSeen;
    s.RemoteCrSeen = ch == kCarriageReturn;
    if (!(after_cr && ch == kLineFeed)) return true;
  }
}

char ReadLocalKey() {
  platform::Console& console = LocalConsole();
  auto key = static_cast<char>(console.ReadKey());
  if (key != 0) return key;
  // An extended key: the scan code follows; it goes to the sysop, never to
  // the caller.
  if (!console.KeyWaiting()) return 0;
  return HandleSysopKey(console.ReadKey());
}

char PollInput() {
  const DoorConfig& config = Config();
  DoorState& state = State();
  // SIGTERM is an orderly stop. A hang-up in a local session closed the
  // sysop's own terminal: with no carrier to test, it ends the door here (the
  // idle wait no longer sleeps once a hang-up is flagged).
  if (platform::StopSignalled() || (config.LocalMode && platform::HangupSignalled())) StopProgram();
  char key = 0;
  // Whether a byte or key came in, whatever it is: a NUL the line input drops
  // is input all the same, and must not cost the time slice an idle poll gives.
  bool took_input = false;
  state.LastKeyRemote = false;
  if (!config.LocalMode) {
    if (!CommCarrier()) CarrierLostExit();
    char ch;
    if (RemoteGetChar(ch)) {
      key = ch;
      took_input = true;
      state.LastKeyRemote = true;
      NoteActivity();
    }
  }
  // A local key wins over a caller's character taken in the same poll.
  if (LocalConsole().KeyWaiting()) {
    key = ReadLocalKey();
    took_input = true;
    NoteActivity();
  }
  state.IdlePollCount = static_cast<int16_t>(static_cast<uint16_t>(state.IdlePollCount) + 1);
  if (config.StatusLineOn) {
    if (state.IdlePollCount == 1) StatusUpdate();
    if (state.IdlePollCount > kStatusCycle) state.IdlePollCount = 0;
  }
  // After the status update, so that the first wait of a key wait shows the
  // status line before it sleeps.
  if (!took_input) IdleUntilDue();
  return key;
}

char DoorReadKey() {
  for (;;) {
    InactivityCheck();
    char key = PollInput();
    if (key != 0 && key != kCtrlA && key != kCtrlN) return key;
  }
}

bool DoorKeyPressed() {
  return (!Config().LocalMode && RemoteKeyWaiting()) || LocalConsole().KeyWaiting();
}

std::string PopStackedCommand() {
  std::string& stacked = State().StackedInput;
  size_t semicolon = stacked.find(';');
  std::string command = stacked.substr(0, semicolon);
  stacked = semicolon == std::string::npos ? std::string() : stacked.substr(semicolon + 1);
  return command;
}

std::string DoorReadLine() {
  DoorState& s = State();
  if (!s.StackedInput.empty()) {
    std::string line = PopStackedCommand();
    if (!line.empty()) {
      DoorWrite(line);  // echoed as if typed
      DoorWriteLine("");
      return line;
    }
  }
  std::string line;
  char ch;
  do {
    ch = FilterLineChar(DoorReadKey());
    if (ch == kBackspace) {
      if (!line.empty()) {
        line.pop_back();
        DoorWrite("\b \b");
      }
    } else if (ch != kCarriageReturn) {
      if (line.size() < kMaxLine) line += ch;
      DoorWrite(std::string_view(&ch, 1));
    }
  } while (ch != kCarriageReturn);
  if (line.find(';') != std::string::npos) {
    s.StackedInput = line;
    line = PopStackedCommand();
  }
  DoorWriteLine("");
  return line;
}

}  // namespace kiv::door
