// Finding the sysop's terminal. A BBS that runs the door on a pseudo-terminal
// makes that terminal both the caller's line and the door's controlling
// terminal, so /dev/tty is compared with the caller's line before anything is
// drawn on it. fstat of a descriptor opened from /dev/tty names /dev/tty itself
// (device 5,0), so the device behind it is asked for with TIOCGDEV.
#include "platform/sysop_terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "platform/console.h"
#include "platform/line.h"

namespace kiv::platform {

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  if (a.char_device || b.char_device) return a.char_device && b.char_device && a.rdev == b.rdev;
  return a.device == b.device && a.inode == b.inode;
}

SysopTerminal ChooseSysopTerminal(const SysopTerminalFacts& facts) {
  if (facts.local_session) {
    return facts.own_terminal ? SysopTerminal::kOwnTerminal : SysopTerminal::kHeadless;
  }
  if (!facts.dev_tty_opens) return SysopTerminal::kHeadless;
  if (facts.caller) {
    bool may_be_caller =
        facts.dev_tty ? SameFile(*facts.dev_tty, *facts.caller) : facts.caller->char_device;
    if (may_be_caller) return SysopTerminal::kHeadless;
  }
  return SysopTerminal::kDevTty;
}

namespace {

std::optional<FileIdentity> IdentityOf(int fd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return std::nullopt;
  return FileIdentity{S_ISCHR(st.st_mode), st.st_dev, st.st_ino, st.st_rdev};
}

// The terminal device that a descriptor opened from /dev/tty stands for.
std::optional<FileIdentity> ControllingTerminalOf(int fd) {
  unsigned int encoded = 0;
  if (ioctl(fd, TIOCGDEV, &encoded) != 0) return std::nullopt;
  // The kernel's 32-bit device encoding: minor in bits 0-7 and 20-31, major in 8-19.
  unsigned int major_number = (encoded & 0xFFF00u) >> 8;
  unsigned int minor_number = (encoded & 0xFFu) | ((encoded >> 12) & 0xFFF00u);
  FileIdentity identity;
  identity.char_device = true;
  identity.rdev = makedev(major_number, minor_number);
  return identity;
}

// A descriptor of its own on the terminal that fd is open on, so that the
// front's mode flags (blocking output) are not shared with the caller's line,
// which may be the same descriptor in a local session. -1 when it cannot be had.
int ReopenTerminal(int fd) {
  char name[256];
  if (ttyname_r(fd, name, sizeof name) != 0) return -1;
  return open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
}

std::unique_ptr<ConsoleFront> FrontOnOwnTerminal(std::string* trouble) {
  int fd = ReopenTerminal(STDOUT_FILENO);
  if (fd < 0) return MakeCursesFront(STDIN_FILENO, STDOUT_FILENO, trouble);
  auto front = MakeCursesFront(fd, fd, trouble);
  close(fd);
  return front;
}

std::string NoOwnTerminal() {
  return isatty(STDIN_FILENO) ? "standard output is not a terminal"
                              : "standard input is not a terminal";
}

}  // namespace

std::unique_ptr<ConsoleFront> OpenSysopFront(bool local_session, const Line* caller_line,
                                             std::string* trouble) {
  SysopTerminalFacts facts;
  facts.local_session = local_session;
  facts.own_terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  int tty_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  facts.dev_tty_opens = tty_fd >= 0;
  if (tty_fd >= 0) facts.dev_tty = ControllingTerminalOf(tty_fd);
  if (caller_line != nullptr) facts.caller = IdentityOf(caller_line->WakeFd());

  std::unique_ptr<ConsoleFront> front;
  switch (ChooseSysopTerminal(facts)) {
    case SysopTerminal::kOwnTerminal:
      front = FrontOnOwnTerminal(trouble);
      break;
    case SysopTerminal::kDevTty:
      front = MakeCursesFront(tty_fd, tty_fd);
      break;
    case SysopTerminal::kHeadless:
      if (local_session && trouble) *trouble = NoOwnTerminal();
      break;
  }
  if (tty_fd >= 0) close(tty_fd);
  return front ? std::move(front) : MakeHeadlessFront();
}

}  // namespace kiv::platform
