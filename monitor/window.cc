// The window waits on three things at once: the door's socket, the sysop's
// keyboard and the signal pipe. What the door sends is applied to a copy of
// its screen; after each read the renderer writes what changed.
#include "monitor/window.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <variant>

#include "monitor/connection.h"
#include "monitor/key_decoder.h"
#include "platform/binary_file.h"
#include "platform/clock.h"
#include "platform/raw_terminal.h"
#include "platform/utf8_codec.h"

namespace kiv::monitor {

namespace {

using platform::kScreenColumns;
using platform::kScreenRows;

// The alternate screen keeps the sysop's shell as it was; leaving it brings
// that back with the colours reset and the cursor shown.
constexpr std::string_view kOpening = "\x1b[?1049h";
constexpr std::string_view kClosing = "\x1b[0m\x1b[?25h\x1b[?1049l";

std::string SizeText(int columns, int rows) {
  return "kivmon needs a terminal of at least 80x25; this one is " + std::to_string(columns) +
         "x" + std::to_string(rows);
}

// kivmon's own line under the door's screen, where the terminal has room.
std::string Footer(int node, const std::string& cp437_name) {
  std::string text = " kivmon: node " + std::to_string(node);
  if (!cp437_name.empty()) text += ", " + cp437_name;
  text += "    Ctrl-] leaves the window, the session goes on";
  text.resize(std::min<size_t>(text.size(), kScreenColumns));
  std::string utf8;
  platform::Utf8Codec().Encode(text, utf8);
  return utf8;
}

class Window {
 public:
  Window(Connection& door, int node, int terminal_rows)
      : door_(door), node_(node), picture_(node, terminal_rows) {}

  WindowEnd Run();

 private:
  // Each returns an end when the window is over.
  std::optional<WindowEnd> FromDoor();
  std::optional<WindowEnd> FromKeyboard();
  bool SendKeys(const std::string& keys) { return keys.empty() || door_.SendKeys(keys); }
  // How long the wait may last: until an unfinished sequence counts as typed
  // keys (however much the door sends meanwhile), or without limit.
  int EscapeWait() const;
  void Draw();
  void Resized();

  Connection& door_;
  int node_;
  WindowPicture picture_;
  KeyDecoder keys_;
  int64_t escape_deadline_ = 0;  // on the monotonic clock, while keys_.Pending()
};

WindowEnd Window::Run() {
  const std::array<int, 3> fds = {door_.fd(), STDIN_FILENO, platform::TerminalSignalFd()};
  for (;;) {
    std::array<bool, 3> ready{};
    if (!platform::WaitReadable(fds, EscapeWait(), ready)) {
      return {1, "kivmon: " + std::string(std::strerror(errno))};
    }
    if (const int signal_number = platform::StopSignal()) {
      return {128 + signal_number, ""};
    }
    if (ready[2] && platform::TakeResize()) Resized();
    if (ready[0]) {
      if (auto end = FromDoor()) return *end;
    }
    if (ready[1]) {
      if (auto end = FromKeyboard()) return *end;
    }
    if (keys_.Pending() && EscapeWait() == 0 && !SendKeys(keys_.Expire())) {
      return {1, ReadingText(node_, Reading::kFailed)};
    }
    Draw();
  }
}

std::optional<WindowEnd> Window::FromDoor() {
  const Reading reading = door_.Read(0);
  while (auto message = door_.Take()) {
    if (auto end = picture_.Apply(*message)) return end;
  }
  if (reading == Reading::kMessages || reading == Reading::kTimeout) return std::nullopt;
  return WindowEnd{1, ReadingText(node_, reading)};
}

std::optional<WindowEnd> Window::FromKeyboard() {
  std::array<uint8_t, 256> typed;
  const long got = platform::ReadSome(STDIN_FILENO, typed.data(), typed.size());
  if (got <= 0) return WindowEnd{0, "kivmon: the terminal is gone; node " +
                                        std::to_string(node_) + " goes on"};
  const std::string keys =
      keys_.Feed(std::string_view(reinterpret_cast<const char*>(typed.data()), got));
  // The wait runs from the last byte of the unfinished sequence.
  if (keys_.Pending()) {
    escape_deadline_ = platform::RealClock().Milliseconds() + kEscapeWaitMs;
  }
  if (!SendKeys(keys)) return WindowEnd{1, ReadingText(node_, Reading::kFailed)};
  if (keys_.detached()) {
    return WindowEnd{0, "kivmon: left node " + std::to_string(node_) + "; the session goes on"};
  }
  return std::nullopt;
}

int Window::EscapeWait() const {
  if (!keys_.Pending()) return -1;
  return static_cast<int>(
      std::max<int64_t>(0, escape_deadline_ - platform::RealClock().Milliseconds()));
}

void Window::Draw() {
  const std::string output = picture_.TakeOutput();
  if (!output.empty()) platform::WriteBinary(STDOUT_FILENO, output.data(), output.size());
}

void Window::Resized() {
  int columns = kMinColumns, rows = kMinRows;
  platform::TerminalSize(STDOUT_FILENO, columns, rows);
  picture_.Resized(rows);
}

}  // namespace

WindowPicture::WindowPicture(int node, int terminal_rows) : node_(node), renderer_(terminal_rows) {
  view_.footer = Footer(node, "");
}

std::optional<WindowEnd> WindowPicture::Apply(const platform::MonitorMessage& message) {
  if (const auto* status = std::get_if<platform::MonitorStatus>(&message)) {
    view_.footer = Footer(node_, status->name);
  } else if (const auto* screen = std::get_if<platform::MonitorScreen>(&message)) {
    std::copy(screen->cells.begin(), screen->cells.end(), view_.cells.begin());
    have_screen_ = true;
  } else if (const auto* row = std::get_if<platform::MonitorRow>(&message)) {
    std::copy(row->cells.begin(), row->cells.end(), &view_.At(1, row->row));
  } else if (const auto* cursor = std::get_if<platform::MonitorCursor>(&message)) {
    view_.cursor_column = std::clamp<int>(cursor->column, 1, kScreenColumns);
    view_.cursor_row = std::clamp<int>(cursor->row, 1, kScreenRows);
    view_.cursor_visible = cursor->visible;
  } else if (std::holds_alternative<platform::MonitorBell>(message)) {
    pending_ += '\a';
  } else if (const auto* bye = std::get_if<platform::MonitorBye>(&message)) {
    return WindowEnd{0, "kivmon: node " + std::to_string(node_) + ": " + bye->reason};
  }
  return std::nullopt;  // what only a door reads (keys, greetings) is passed over
}

std::string WindowPicture::TakeOutput() {
  if (have_screen_) pending_ += renderer_.Render(view_);
  return std::exchange(pending_, {});
}

WindowEnd RunWindow(const std::string& socket_path, int node) {
  int columns = 0, rows = 0;
  if (!isatty(STDIN_FILENO) || !platform::TerminalSize(STDOUT_FILENO, columns, rows)) {
    return {1, "kivmon: a window needs a terminal"};
  }
  if (columns < kMinColumns || rows < kMinRows) return {1, SizeText(columns, rows)};
  if (!platform::InstallTerminalSignals()) return {1, ReadingText(node, Reading::kFailed)};

  Connection door;
  if (!door.Open(socket_path, platform::MonitorPurpose::kWindow)) {
    const int error = errno;
    if (error == ENOENT || error == ECONNREFUSED) {
      return {1, "kivmon: no session is running on node " + std::to_string(node)};
    }
    if (door.refused()) return {1, door.RefusalText()};
    if (ClosedAtOnce(error)) return {1, ReadingText(node, Reading::kClosed)};
    return {1, "kivmon: " + socket_path + ": " + std::strerror(error)};
  }
  Reading why = Reading::kMessages;
  const std::optional<int> version = door.AwaitHello(why);
  if (const int signal_number = platform::StopSignal()) return {128 + signal_number, ""};
  if (why == Reading::kTurnedAway) return {1, door.TurnedAwayText(node)};
  if (!version) return {1, ReadingText(node, why)};
  if (*version != platform::kMonitorVersion) return {1, VersionText(node, *version)};

  platform::RawTerminal terminal(STDIN_FILENO, STDOUT_FILENO);
  if (!terminal.Enter(kOpening, std::string(kClosing))) {
    return {1, "kivmon: " + std::string(std::strerror(errno))};
  }
  return Window(door, node, rows).Run();
}

}  // namespace kiv::monitor
