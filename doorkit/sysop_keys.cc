// The sysop's function keys F1..F10, read from the local keyboard inside the
// key wait, and the split chat between sysop and caller. The chat runs nested
// inside whatever key wait the shell was in; InChat keeps a second one out.
#include "doorkit/sysop_keys.h"

#include <string>
#include <string_view>

#include "doorkit/door_input.h"
#include "doorkit/door_output.h"
#include "doorkit/door_session.h"
#include "doorkit/environment.h"
#include "doorkit/status_line.h"
#include "platform/console.h"
#include "platform/keyboard.h"

namespace kiv::door {

namespace {

constexpr char kChatEnded = 3;
constexpr int kMinutesPerKey = 5;
constexpr int kWrapAfterColumn = 75;

constexpr char kEsc = 27;
constexpr char kShownEsc = '.';
constexpr char kBackspace = 8;
constexpr char kDelete = 127;
constexpr char kCarriageReturn = 13;

constexpr char kHelpText[] =
    " F1=Help Toggle \xB3 F2=Chat \xB3 F7=+5Min \xB3 F8=-5Min \xB3 F10=Eject \xB3";

// Colours of the chat: the sysop in light blue, the caller in yellow.
constexpr int kChatTitleColor = 12;
constexpr int kSysopColor = 9;
constexpr int kCallerColor = 14;

char ToggleHelpKey() {
  ToggleHelpLine();
  return 0;
}

char ChatKey() {
  DoorState& s = State();
  if (s.InChat) return 0;
  s.InChat = true;
  SysopChat();
  s.InChat = false;
  return kChatEnded;
}

// The time of the caller's last key, which the sysop's own keys (this one
// too) leave alone.
char ShowActivityTimeKey() {
  const ClockReading& t = State().ActivityTimeOfDay;
  auto two = [](uint16_t n) { return std::string{char('0' + n / 10 % 10), char('0' + n % 10)}; };
  LocalWriteLine("");
  LocalWriteLine("Caller's last key " + two(t.hour) + ":" + two(t.minute) + ":" + two(t.second));
  return 0;
}

char MoreTimeKey() {
  State().TimeAdjust += kMinutesPerKey;
  return 0;
}

// The next status update ends the session when no minute is left.
char LessTimeKey() {
  State().TimeAdjust -= kMinutesPerKey;
  return 0;
}

char EjectKey() {
  EjectCaller();
  StopProgram("ejected by the sysop");
}

char NoAction() { return 0; }

// F1..F10 in order.
constexpr char (*kFunctionKeys[10])() = {
    ToggleHelpKey,       ChatKey,     NoAction,    NoAction, NoAction,
    ShowActivityTimeKey, MoreTimeKey, LessTimeKey, NoAction, EjectKey,
};

platform::Screen& LocalScreen() { return LocalConsole().screen(); }

// The chat's word wrap: past column 75 the unfinished word (typed since the
// last blank, which was at wordStart - 1) moves to the next line.
void WrapChatLine(int word_start, const std::string& word) {
  if (LocalScreen().WhereX() <= kWrapAfterColumn) return;
  if (word_start == 0) {
    DoorWriteLine("");
    return;
  }
  while (LocalScreen().WhereX() > word_start) DoorWrite("\b \b");
  DoorWriteLine("");
  DoorWrite(word);
}

}  // namespace

char HandleSysopKey(uint8_t scan_code) {
  if (scan_code < platform::scan::kF1 || scan_code > platform::scan::kF10) return 0;
  return kFunctionKeys[scan_code - platform::scan::kF1]();
}

void ToggleHelpLine() {
  DoorState& s = State();
  s.StatusLastSecond = 999;
  {
    StatusRowScope scope;
    ClearStatusRowFrom(1);
    PutStatusText(1, kHelpText);
  }
  if (!s.HelpLineShown) {
    s.HelpLineShown = true;
  } else {
    s.StatusRedraw = true;
    s.HelpLineShown = false;
  }
}

void SysopChat() {
  const DoorConfig& config = Config();
  const DoorState& state = State();
  DoorClearScreen();
  DoorWriteLine("");
  DoorSetForeground(kChatTitleColor);
  DoorWriteLine("Chat mode enabled. ESC exits.");
  DoorSetForeground(kSysopColor);
  bool last_remote = false;
  int word_start = 0;
  std::string word;
  ShowCursor();
  for (;;) {
    char ch = DoorReadKey();
    if (ch == kDelete) ch = kBackspace;  // the Backspace key of today's terminals
    // The sysop's ESC ends the chat and is not shown. The caller's is shown
    // as a period, as the line input echoes it: an ESC sent back would start
    // a sequence on the caller's terminal.
    if (ch == kEsc && !state.LastKeyRemote) break;
    if (ch == kEsc) ch = kShownEsc;
    if (state.LastKeyRemote != last_remote) {
      last_remote = state.LastKeyRemote;
      DoorSetForeground(last_remote ? kCallerColor : kSysopColor);
    }
    DoorWrite(std::string_view(&ch, 1));
    if (ch == kBackspace) {
      DoorWrite(" \b");
      if (!word.empty()) word.pop_back();
    } else if (ch == kCarriageReturn) {
      DoorWrite("\n");
      word_start = 0;
      word.clear();
    } else if (ch == ' ') {
      word_start = LocalScreen().WhereX();
      word.clear();
    } else {
      word += ch;
    }
    WrapChatLine(word_start, word);
  }
  HideCursor();
  DoorSetForeground(config.NormalForeground);
}

void EjectCaller() {
  DoorWriteLine("");
  DoorWriteLine("");
  DoorSetColor(15, 0);
  DoorWriteLine("The Holy Star Goat has decided to send you back to La-La Land!");
  SendAndDraw();
  DoorDelay(500);
  SendAndDraw();
}

}  // namespace kiv::door
