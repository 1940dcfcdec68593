// The status row (the last row of the local screen): the caller's name at
// column 1, a text that changes every 3 seconds in the middle, and the
// caller's time left as a running clock at column 74. It is drawn with the
// whole screen as the window and the status colours, then the text window,
// colours and cursor are put back, so the shell's output never sees it.
#include "doorkit/status_line.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/comm.h"
#include "doorkit/door_output.h"
#include "doorkit/door_session.h"
#include "platform/console.h"
#include "platform/line.h"
#include "platform/program_end.h"
#include "platform/screen.h"

namespace kiv::door {

const char kMakerCredit[] = "KIV door kit for Linux BBS";
static_assert(sizeof(kMakerCredit) - 1 == 26, "the maker credit fills 26 columns");

namespace {

constexpr int kClockColumn = 74;
constexpr int kWarnAfterSeconds = 3 * 60;
constexpr int kHangUpAfterSeconds = 5 * 60;

constexpr char kBanner[] = "Obri's Mirvox Hack";
constexpr int kBannerColumn = 31;
constexpr int kCreditColumn = 27;

platform::Screen& LocalScreen() { return LocalConsole().screen(); }

// Whole seconds since ms on the clock's monotonic count, which a change of the
// time of day (summer time, the clock being set) leaves alone.
int64_t SecondsSince(int64_t ms) { return (ReadMilliseconds() - ms) / 1000; }

void RenewInactivity() {
  DoorState& s = State();
  s.ActivityMs = ReadMilliseconds();
  s.InactivityWarned = false;
}

std::string UserNameText() {
  const DoorConfig& s = Config();
  return s.UserFirstName + " " + s.UserLastName;
}

std::string ProgramNodeText() {
  const DoorConfig& s = Config();
  return s.ProgramName + " - Node " + std::to_string(s.Node);
}

void PutCentred(const std::string& text) {
  PutStatusText(40 - static_cast<int>(text.size()) / 2, text);
}

void StartRowWithName() {
  ClearStatusRowFrom(1);
  PutStatusText(1, UserNameText());
}

void DrawRotatingText(int shown_seconds) {
  StartRowWithName();
  switch (shown_seconds % 9) {
    case 0:
      PutStatusText(kBannerColumn, kBanner);
      break;
    case 3:
      PutStatusText(kCreditColumn, kMakerCredit);
      break;
    case 6:
      PutCentred(ProgramNodeText());
      break;
  }
}

void DrawClock(int shown_minutes, int shown_seconds) {
  std::string text = std::to_string(static_cast<uint16_t>(shown_minutes)) + ":";
  if (shown_seconds < 10) text += '0';
  text += std::to_string(shown_seconds);
  ClearStatusRowFrom(kClockColumn);
  PutStatusText(kClockColumn, text);
}

}  // namespace

// Cells are written directly: writing into the screen's last cell at the
// cursor would scroll the whole screen.
void PutStatusText(int column, std::string_view text) {
  if (column < 1) {
    if (static_cast<size_t>(1 - column) >= text.size()) return;
    text.remove_prefix(static_cast<size_t>(1 - column));
    column = 1;
  }
  int room = platform::kScreenColumns - column + 1;
  if (room <= 0 || text.empty()) return;
  if (text.size() > static_cast<size_t>(room)) text = text.substr(0, static_cast<size_t>(room));
  platform::Screen& screen = LocalScreen();
  std::vector<platform::Cell> cells;
  cells.reserve(text.size());
  for (char ch : text) cells.push_back({static_cast<uint8_t>(ch), screen.attribute()});
  int row = platform::kScreenRows;
  screen.WriteRect(column, row, column + static_cast<int>(text.size()) - 1, row, cells);
}

void ClearStatusRowFrom(int column) {
  platform::Screen& screen = LocalScreen();
  screen.GotoXY(column, platform::kScreenRows);
  screen.ClearToEndOfRow();
}

StatusRowScope::StatusRowScope() {
  const DoorConfig& config = Config();
  const DoorState& state = State();
  platform::Screen& screen = LocalScreen();
  x_ = screen.WhereX();
  y_ = screen.WhereY();
  HideCursor();
  screen.SetWindow(1, 1, platform::kScreenColumns, platform::kScreenRows);
  foreground_ = state.LocalForeground;
  background_ = state.LocalBackground;
  LocalSetForeground(config.StatusForeground);
  LocalSetBackground(config.StatusBackground);
}

StatusRowScope::~StatusRowScope() { Restore(); }

void StatusRowScope::Restore() {
  if (restored_) return;
  restored_ = true;
  const DoorConfig& s = Config();
  platform::Screen& screen = LocalScreen();
  LocalSetForeground(foreground_);
  LocalSetBackground(background_);
  screen.SetWindow(1, 1, platform::kScreenColumns, platform::kScreenRows - 1);
  screen.GotoXY(x_, y_);
  if (!s.LocalScreenOff) ShowCursor();
}

int16_t MinutesLeft() {
  const DoorConfig& config = Config();
  const DoorState& state = State();
  return static_cast<int16_t>(config.TimeLeft + state.TimeAdjust -
                              SecondsSince(state.StartMs) / 60);
}

int64_t TimeUpAtMs() {
  const int64_t minutes = Config().TimeLeft + State().TimeAdjust;
  return State().StartMs + minutes * 60'000;
}

void StatusUpdate() {
  const DoorConfig& config = Config();
  DoorState& state = State();
  StatusRowScope scope;
  if (state.StatusRedraw) {
    StartRowWithName();
    PutCentred(ProgramNodeText());
    state.StatusRedraw = false;
    state.StatusLastSecond = 999;
  }
  const int64_t used = SecondsSince(state.StartMs);
  if (MinutesLeft() < 1) {
    // Time is up: nothing more is drawn, the caller gets an empty line.
    scope.Restore();
    ShowCursor();
    DoorWriteLine("");
    StopProgram("time used up");
  }
  const int used_minutes = static_cast<int>(used / 60);
  const int used_seconds = static_cast<int>(used % 60);
  int shown_minutes = config.TimeLeft + state.TimeAdjust - 1 - used_minutes;
  int shown_seconds = 60 - used_seconds;
  if (used_seconds == 0) {
    ++shown_minutes;
    shown_seconds = 0;
  }
  bool new_second = shown_seconds != state.StatusLastSecond;
  if (new_second && !state.HelpLineShown && shown_seconds % 3 == 0) DrawRotatingText(shown_seconds);
  if (new_second) {
    DrawClock(shown_minutes, shown_seconds);
    state.StatusLastSecond = static_cast<uint16_t>(shown_seconds);
  }
  scope.Restore();
  InactivityCheck();
}

bool WakeEachSecond() {
  const platform::Line* line = ActiveLine();
  return Config().LocalMode || LocalConsole().Shows() || (line && line->IsSerialDevice());
}

int64_t NextTimeCheckMs() {
  const DoorConfig& config = Config();
  const DoorState& s = State();
  const int64_t now = ReadMilliseconds();
  // The next whole period since the start: the status clock's second, the
  // time limit's minute.
  auto next = [&](int64_t period) { return s.StartMs + ((now - s.StartMs) / period + 1) * period; };
  if (WakeEachSecond()) return config.StatusLineOn ? next(1000) : now + 1000;
  // The warning comes at 3 minutes without a key, the hang-up after more than 5.
  const int64_t after = s.InactivityWarned ? kHangUpAfterSeconds + 1 : kWarnAfterSeconds;
  const int64_t inactive = s.ActivityMs + after * 1000;
  return config.StatusLineOn ? std::min(inactive, next(60'000)) : inactive;
}

void NoteActivity() {
  RenewInactivity();
  State().ActivityTimeOfDay = ReadClock();
}

void NoteLocalKey() {
  if (Config().LocalMode) {
    NoteActivity();
  } else if (State().InChat) {
    RenewInactivity();
  }
}

// The caller is warned once when 3 minutes have passed without activity and
// hung up on after more than 5; the caller's keys and transfers renew the
// reference (NoteActivity), the sysop's only in a chat (NoteLocalKey).
void InactivityCheck() {
  DoorState& s = State();
  const int64_t seconds = SecondsSince(s.ActivityMs);
  if (seconds > kHangUpAfterSeconds) UserInactiveExit();
  if (seconds >= kWarnAfterSeconds && !s.InactivityWarned) {
    s.InactivityWarned = true;
    DoorWriteLine("");
    DoorSetForeground(4);
    DoorWriteLine("WARNING!! 5 minute inactivity results in hanging up! You're at 3!");
  }
}

bool SessionLimitReached() {
  if (Config().StatusLineOn && MinutesLeft() < 1) return true;
  return State().PortOpen && SecondsSince(State().ActivityMs) > kHangUpAfterSeconds;
}

void CarrierLostExit() {
  LocalWriteLine("");
  LocalWriteLine("Dumbass dropped carrier..");
  StopProgram("carrier lost");
}

void SignalStopExit() {
  StopProgram(platform::StopSignalled() ? "stopped by SIGTERM" : "the local terminal hung up");
}

namespace {

void TellSysopOfInactivity() {
  LocalWriteLine("");
  LocalWriteLine("");
  LocalWriteLine("User inactive for more than 5 minutes.");
}

}  // namespace

void UserInactiveExit() {
  TellSysopOfInactivity();
  DoorWriteLine("Inactive for more than 5 minutes.");
  StopProgram("inactive");
}

void OutputBlockedExit() {
  if (Config().StatusLineOn && MinutesLeft() < 1) StopProgram("time used up");
  TellSysopOfInactivity();
  StopProgram("inactive");
}

}  // namespace kiv::door
