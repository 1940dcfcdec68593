#include "platform/sysop_terminal.h"

#include <gtest/gtest.h>

namespace kiv::platform {
namespace {

FileIdentity Device(uint64_t rdev) { return FileIdentity{true, 5, 100 + rdev, rdev}; }
FileIdentity Socket(uint64_t inode) { return FileIdentity{false, 8, inode, 0}; }

TEST(SysopTerminalTest, SameFileComparesDevicesByNumberAndOthersByInode) {
  EXPECT_TRUE(SameFile(Device(0x8803), FileIdentity{true, 99, 1, 0x8803}));
  EXPECT_FALSE(SameFile(Device(0x8803), Device(0x8804)));
  EXPECT_TRUE(SameFile(Socket(7), Socket(7)));
  EXPECT_FALSE(SameFile(Socket(7), Socket(8)));
  EXPECT_FALSE(SameFile(Device(0), Socket(100)));
}

TEST(SysopTerminalTest, Choice) {
  constexpr auto kOwn = SysopTerminal::kOwnTerminal;
  constexpr auto kDevTty = SysopTerminal::kDevTty;
  constexpr auto kHeadless = SysopTerminal::kHeadless;
  const FileIdentity console = Device(0x0401);  // the sysop's virtual console
  const FileIdentity pty = Device(0x8803);      // the pseudo-terminal a BBS runs the door on
  struct Case {
    const char* what;
    SysopTerminalFacts facts;
    SysopTerminal expected;
  };
  const Case cases[] = {
      {"local on a terminal", {true, true, true, console, std::nullopt}, kOwn},
      {"local on a terminal, line there too", {true, true, true, console, console}, kOwn},
      // A local session is the terminal kiv was typed in or none: /dev/tty
      // is not asked, so that kiv /F </dev/null is refused, not half run.
      {"local, a redirection, /dev/tty there",
       {true, false, true, console, std::nullopt},
       kHeadless},
      {"local, no terminal at all", {true, false, false, std::nullopt, std::nullopt}, kHeadless},
      {"remote on a socket, door started from a console",
       {false, false, true, console, Socket(42)},
       kDevTty},
      {"remote on a pty that is also the controlling terminal",
       {false, true, true, pty, pty},
       kHeadless},
      {"remote on a serial device, sysop on another", {false, false, true, console, pty}, kDevTty},
      {"remote, no controlling terminal",
       {false, false, false, std::nullopt, Socket(42)},
       kHeadless},
      {"remote, device behind /dev/tty unknown, line a device",
       {false, true, true, std::nullopt, pty},
       kHeadless},
      {"remote, device behind /dev/tty unknown, line a socket",
       {false, false, true, std::nullopt, Socket(42)},
       kDevTty},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseSysopTerminal(c.facts), c.expected) << c.what;
}

}  // namespace
}  // namespace kiv::platform
