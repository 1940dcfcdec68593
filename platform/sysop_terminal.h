// Which terminal is the sysop's. The choice is a pure function of a few facts
// about the process's descriptors, so that it can be tested without terminals;
// OpenSysopFront (console.h) gathers the facts and opens the front.
#pragma once

#include <cstdint>
#include <optional>

namespace kiv::platform {

// What identifies an open file: a device by its device number, anything else
// by file system and inode.
struct FileIdentity {
  bool char_device = false;
  uint64_t device = 0;  // st_dev
  uint64_t inode = 0;   // st_ino
  uint64_t rdev = 0;    // the device number of a character device
};

bool SameFile(const FileIdentity& a, const FileIdentity& b);

struct SysopTerminalFacts {
  bool local_session = false;
  bool own_terminal = false;   // standard input and output are terminals
  bool dev_tty_opens = false;  // the controlling terminal could be opened
  // The terminal behind /dev/tty; nothing when it cannot be told.
  std::optional<FileIdentity> dev_tty;
  // The caller line's input; nothing when there is no caller line.
  std::optional<FileIdentity> caller;
};

enum class SysopTerminal { kOwnTerminal, kDevTty, kHeadless };

// A local session uses the process's own terminal or none: the sysop typed
// kiv there, and a session at a keyboard nobody can reach would only wait out
// its inactivity. Otherwise /dev/tty serves when it opens and is surely not
// the caller's line: when the device behind it cannot be told and the
// caller's line is a device, nothing local is shown.
SysopTerminal ChooseSysopTerminal(const SysopTerminalFacts& facts);

}  // namespace kiv::platform
