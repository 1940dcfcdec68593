// kivmon N: node N's local screen in the sysop's terminal, live, with the
// sysop's keys going to the door as its local keyboard's.
#pragma once

#include <string>

namespace kiv::monitor {

// The smallest terminal the door's screen fits in.
constexpr int kMinColumns = 80;
constexpr int kMinRows = 25;

struct WindowEnd {
  int exit_code = 0;
  std::string message;  // for the sysop once the terminal is back; may be empty
};

// Runs the window on the terminal of standard input/output until the door
// says goodbye, the sysop detaches or a signal ends it; the terminal is
// given back as it was on every one of those ways.
WindowEnd RunWindow(const std::string& socket_path, int node);

}  // namespace kiv::monitor
