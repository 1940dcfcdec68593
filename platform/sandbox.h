// The confinement of a door or a transfer once it has opened what it needs:
// no_new_privs, a Landlock rule set and a seccomp filter, each as far as the
// kernel offers it. A kernel without one of them leaves the process less
// confined, never stopped: the report says what holds.
#pragma once

#include <string>
#include <vector>

#include "platform/landlock.h"

namespace kiv::platform {

struct SandboxReport {
  bool no_new_privs = false;
  LandlockOutcome landlock;
  bool syscalls = false;  // the seccomp filter is loaded
  int syscalls_err = 0;

  // Every part holds: files, TCP, no_new_privs and the filter.
  bool Complete() const;
  // One line for the sysop: "Sandbox: Landlock ABI 6 (files, TCP, signals),
  // seccomp", or what is missing and why.
  std::string Text() const;
};

// What ncurses and the C library's locale read: terminfo, locale and
// time zone data. Read-only trees for LandlockRules.
std::vector<std::string> TerminalAndLocaleData();

// Confines the process for the rest of its life to rules (in a sanitizer
// build, /proc too: the leak check at exit reads it).
SandboxReport ConfineProcess(LandlockRules rules);

}  // namespace kiv::platform
