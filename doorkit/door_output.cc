// The door's text output. The caller's terminal is driven by ANSI sequences;
// the colour state it is taken to be in (RemoteForeground/RemoteBackground)
// is compared first, so an unchanged colour costs nothing on the line. The
// local side writes on the console's screen model, which the front draws when
// the program waits.
#include "doorkit/door_output.h"

#include <string>

#include "doorkit/comm.h"
#include "doorkit/door_monitor.h"
#include "doorkit/door_session.h"
#include "doorkit/status_line.h"
#include "platform/console.h"
#include "platform/screen.h"

namespace kiv::door {

namespace {

constexpr size_t kMaxText = 255;
constexpr int kMaxForeground = 31;
constexpr int kMaxBackground = 7;

// ANSI colour numbers of the PC base colours 0..7 (the PC order is blue-first,
// ANSI red-first).
constexpr int kTextCode[8] = {30, 34, 32, 36, 31, 35, 33, 37};
constexpr int kBackgroundCode[8] = {40, 44, 42, 46, 41, 45, 43, 47};

// The attribute part in front of the text code, by [class of the new colour]
// [class of the old colour]; classes are normal, bright, blink, bright-blink.
// A prefix starting with "0;" resets the terminal's attributes.
constexpr const char* kAttributePrefix[4][4] = {
    {"", "0;", "0;", "0;"},
    {"1;", "", "0;1;", "0;1;"},
    {"5;", "0;5;", "", "0;5;"},
    {"1;5;", "5;", "1;", ""},
};

constexpr char kReset[] = "\x1b[0m";

int ColorClass(int color) { return (color / 8) & 3; }
int BaseColor(int color) { return color % 8; }

std::string_view Prefix(int color, int from_fg) {
  return kAttributePrefix[ColorClass(color)][ColorClass(from_fg)];
}

bool IsResetting(std::string_view prefix) { return prefix.starts_with("0;"); }

std::string Sequence(std::string_view body) {
  std::string s = "\x1b[";
  s += body;
  s += 'm';
  return s;
}

platform::Screen& LocalScreen() { return LocalConsole().screen(); }

// With the local screen off the cursor moves as if the text had been drawn;
// a target beyond the window is ignored by the screen.
void SkipLocalText(size_t length) {
  platform::Screen& screen = LocalScreen();
  screen.GotoXY(screen.WhereX() + static_cast<int>(length), screen.WhereY());
}

}  // namespace

std::string AnsiForeground(int color, int from_fg, int from_bg) {
  if (color < 0 || color > kMaxForeground || color == from_fg) return "";
  if (color == 7 && from_bg == 0) return kReset;
  std::string_view prefix = Prefix(color, from_fg);
  std::string body(prefix);
  body += std::to_string(kTextCode[BaseColor(color)]);
  // A reset cleared the background too; put it back.
  if (IsResetting(prefix) && from_bg != 0) {
    body += ';';
    body += std::to_string(kBackgroundCode[from_bg % 8]);
  }
  return Sequence(body);
}

std::string AnsiBackground(int color, int from_fg) {
  if (color < 0 || color > kMaxBackground) return "";
  if (from_fg == 7 && color == 0) return kReset;
  return Sequence(std::to_string(kBackgroundCode[color]));
}

std::string AnsiColor(int foreground, int background, int from_fg, int from_bg) {
  if (foreground < 0 || foreground > kMaxForeground || background < 0 ||
      background > kMaxBackground)
    return "";
  bool fg_differs = foreground != from_fg;
  bool bg_differs = background != from_bg;
  if (!fg_differs && !bg_differs) return "";
  if (!bg_differs) return AnsiForeground(foreground, from_fg, from_bg);
  if (!fg_differs) return AnsiBackground(background, from_fg);
  if (foreground == 7 && background == 0) return kReset;
  std::string_view prefix = Prefix(foreground, from_fg);
  std::string body(prefix);
  body += std::to_string(kTextCode[BaseColor(foreground)]);
  if (!(IsResetting(prefix) && background == 0)) {
    body += ';';
    body += std::to_string(kBackgroundCode[background]);
  }
  return Sequence(body);
}

// Output that could not leave by the session's limit ends the session here,
// as a lost carrier does.
void RemoteSend(std::string_view text) {
  if (!CommCarrier()) CarrierLostExit();
  if (CommOutputAbandoned()) OutputBlockedExit();
  if (text.empty()) return;
  CommSend(std::string(text));
  if (CommOutputAbandoned()) OutputBlockedExit();
}

void DoorWrite(std::string_view text) {
  ++State().TextWrites;
  const DoorConfig& s = Config();
  if (!s.LocalMode) RemoteSend(text);
  if (s.LocalScreenOff) {
    SkipLocalText(text.size());
  } else {
    LocalScreen().Write(text);
  }
  KeepWindowsCurrent();
}

void DoorWriteLine(std::string_view text) {
  ++State().TextWrites;
  const DoorConfig& s = Config();
  if (!s.LocalMode) {
    std::string line(text);
    line += "\r\n";
    if (line.size() > kMaxText) line.resize(kMaxText);
    RemoteSend(line);
  }
  if (s.LocalScreenOff) {
    SkipLocalText(text.size());
  } else {
    LocalScreen().Write(text);
  }
  LocalScreen().NewLine();
  KeepWindowsCurrent();
}

void DoorClearScreen() {
  ++State().TextWrites;
  const DoorConfig& s = Config();
  // ESC[2J homes the cursor on ANSI.SYS-style terminals only; VT100-style
  // ones leave it where it was, so the home position is sent as well.
  if (!s.LocalMode) RemoteSend("\x1b[2J\x1b[H");
  if (s.LocalScreenOff) {
    LocalSetForeground(s.StatusForeground);
    LocalSetBackground(s.StatusBackground);
  }
  LocalScreen().ClearWindow();
  if (s.LocalScreenOff) ShowLocalScreenOffNotice();
}

void DoorSetForeground(int color) {
  const DoorConfig& config = Config();
  DoorState& state = State();
  if (color < 0 || color > kMaxForeground || color == state.RemoteForeground) return;
  if (!config.LocalScreenOff) LocalSetForeground(color);
  if (!config.LocalMode)
    RemoteSend(AnsiForeground(color, state.RemoteForeground, state.RemoteBackground));
  state.RemoteForeground = static_cast<uint8_t>(color);
}

void DoorSetBackground(int color) {
  const DoorConfig& config = Config();
  DoorState& state = State();
  if (color < 0 || color > kMaxBackground || color == state.RemoteBackground) return;
  if (!config.LocalScreenOff) LocalSetBackground(color);
  state.RemoteBackground = static_cast<uint8_t>(color);
  if (!config.LocalMode) RemoteSend(AnsiBackground(color, state.RemoteForeground));
}

void DoorSetColor(int foreground, int background) {
  const DoorConfig& config = Config();
  DoorState& state = State();
  if (foreground < 0 || foreground > kMaxForeground || background < 0 ||
      background > kMaxBackground)
    return;
  bool fg_differs = foreground != state.RemoteForeground;
  bool bg_differs = background != state.RemoteBackground;
  if (!fg_differs && !bg_differs) return;
  if (!bg_differs) return DoorSetForeground(foreground);
  if (!fg_differs) return DoorSetBackground(background);
  if (!config.LocalScreenOff) {
    LocalSetForeground(foreground);
    LocalSetBackground(background);
  }
  if (!config.LocalMode) {
    RemoteSend(AnsiColor(foreground, background, state.RemoteForeground, state.RemoteBackground));
  }
  state.RemoteForeground = static_cast<uint8_t>(foreground);
  state.RemoteBackground = static_cast<uint8_t>(background);
}

void DoorGotoXY(int x, int y) {
  ++State().TextWrites;
  LocalScreen().GotoXY(x, y);
  if (!Config().LocalMode) {
    RemoteSend("\x1b[" + std::to_string(y) + ";" + std::to_string(x) + "f");
  }
}

void DoorRestartLine() {
  ++State().TextWrites;
  if (!Config().LocalMode) RemoteSend("\r\x1b[K");
  platform::Screen& screen = LocalScreen();
  screen.GotoXY(1, screen.WhereY());
}

bool DoorAtLineStart() { return LocalScreen().WhereX() == 1; }

void LocalSetForeground(int color) {
  const DoorConfig& config = Config();
  DoorState& state = State();
  if (config.LocalColor) {
    platform::Screen& screen = LocalScreen();
    // Colours 16..31 are 0..15 blinking; the background bits stay.
    int background = (screen.attribute() >> 4) & 0x07;
    bool blink = (color & 0x10) != 0;
    screen.SetAttribute(platform::MakeAttribute(color & 0x0F, background, blink));
  }
  state.LocalForeground = static_cast<uint16_t>(color);
}

void LocalSetBackground(int color) {
  const DoorConfig& config = Config();
  DoorState& state = State();
  if (config.LocalColor) {
    platform::Screen& screen = LocalScreen();
    uint8_t keep = screen.attribute() & (0x0F | platform::kBlinkBit);
    screen.SetAttribute(static_cast<uint8_t>(keep | ((color % 8) << 4)));
  }
  state.LocalBackground = static_cast<uint16_t>(color);
}

void HideCursor() { LocalScreen().SetCursorShape(platform::CursorShape::kHidden); }

void ShowCursor() { LocalScreen().SetCursorShape(platform::CursorShape::kUnderline); }

void ShowLocalScreenOffNotice() {
  platform::Screen& screen = LocalScreen();
  const std::string& name = Config().ProgramName;
  screen.GotoXY((80 - static_cast<int>(name.size())) / 2, 10);
  screen.Write(name);
  screen.GotoXY(26, 12);
  screen.Write("Local screen mode turned off.");
  screen.GotoXY(1, 1);
}

void LocalWrite(std::string_view text) { LocalScreen().Write(text); }

void LocalWriteLine(std::string_view text) {
  platform::Screen& screen = LocalScreen();
  screen.Write(text);
  screen.NewLine();
}

}  // namespace kiv::door
