// A test build's probe of the sandbox from inside a running program: it tries
// what a confined session must not do and says how each try ended. Built
// into kiv-probe and kivz-probe only, never into the installed programs.
//
// The targets come from the environment, so the programs' own arguments and
// the caller's (upper-cased) command line stay as they are:
//   KIV_PROBE_READ     paths to open for reading, separated by ':'
//   KIV_PROBE_CONNECT  host:port to open a TCP connection to (numeric)
#pragma once

#include <string>
#include <vector>

namespace kiv::probe {

// One line per try: "probe read /etc/passwd: refused (Permission denied)",
// "probe read ...: opened", "probe connect 127.0.0.1:4000: connected".
std::vector<std::string> RunSandboxProbe();

}  // namespace kiv::probe
