// The session's confinement, laid once start-up is done (configuration, drop
// file, registration, the log open, the monitor listening, the line open)
// unless the control file says SANDBOX OFF: from then on the session reads
// and writes only within the trees and files the shell names, removes its
// own monitor socket at the end, reads what ncurses and the locale read,
// opens no TCP connection, and makes only the system calls a session makes.
#pragma once

#include <string>
#include <vector>

namespace kiv::door {

struct SessionReach {
  std::vector<std::string> own_trees;   // the caller's folders: read and write
  std::vector<std::string> read_files;  // read only (help.txt)
};

// Confines the process to reach and says so on the local screen. A kernel
// that offers less (no Landlock, no TCP rules, no seccomp) leaves the
// session less confined, never ended; an end note for standard error names
// what is missing.
void ConfineSession(const SessionReach& reach);

}  // namespace kiv::door
