// kivmon N: node N's local screen in the sysop's terminal, live, with the
// sysop's keys going to the door as its local keyboard's.
#pragma once

#include <optional>
#include <string>

#include "monitor/screen_renderer.h"
#include "platform/monitor_protocol.h"

namespace kiv::monitor {

// The smallest terminal the door's screen fits in.
constexpr int kMinColumns = 80;
constexpr int kMinRows = 25;

struct WindowEnd {
  int exit_code = 0;
  std::string message;  // for the sysop once the terminal is back; may be empty
};

// What the door's messages make of the window: its copy of the door's
// screen and cursor, the footer with the caller's name, and the bytes that
// bring the terminal up to date (nothing is drawn before the door's whole
// screen came; a bell rings all the same).
class WindowPicture {
 public:
  WindowPicture(int node, int terminal_rows);
  // The door's Bye ends the window; what only a door reads is passed over.
  std::optional<WindowEnd> Apply(const platform::MonitorMessage& message);
  // The output owed to the terminal since the last call; empty when none.
  std::string TakeOutput();
  // The terminal was resized: the next output draws everything again.
  void Resized(int terminal_rows) { renderer_.Invalidate(terminal_rows); }

 private:
  int node_;
  WindowView view_;
  ScreenRenderer renderer_;
  bool have_screen_ = false;
  std::string pending_;  // a bell before any screen
};

// Runs the window on the terminal of standard input/output until the door
// says goodbye, the sysop detaches or a signal ends it; the terminal is
// given back as it was on every one of those ways.
WindowEnd RunWindow(const std::string& socket_path, int node);

}  // namespace kiv::monitor
