// The terminal kivmon draws on: raw while the window is open, as it was
// after, with the opening and closing sequences written around; and the
// signals that end or resize the window wake a wait.
#include "platform/raw_terminal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <array>

#include "platform/local_socket.h"
#include "tests/support/pty.h"

namespace kiv::platform {
namespace {

TEST(RawTerminalTest, RawWhileEnteredAndAsBeforeAfter) {
  testing::Pty pty;
  ASSERT_TRUE(pty.OpenSlave());
  winsize size{};
  size.ws_col = 132;
  size.ws_row = 43;
  ASSERT_EQ(ioctl(pty.slave(), TIOCSWINSZ, &size), 0);
  int columns = 0, rows = 0;
  ASSERT_TRUE(TerminalSize(pty.slave(), columns, rows));
  EXPECT_EQ(columns, 132);
  EXPECT_EQ(rows, 43);

  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave(), &before), 0);
  ASSERT_TRUE(before.c_lflag & ECHO);
  {
    RawTerminal terminal(pty.slave(), pty.slave());
    ASSERT_TRUE(terminal.Enter("<open>", "<close>"));
    termios raw{};
    ASSERT_EQ(tcgetattr(pty.slave(), &raw), 0);
    EXPECT_FALSE(raw.c_lflag & (ECHO | ICANON | ISIG));
    EXPECT_FALSE(raw.c_iflag & (ICRNL | IXON));
    EXPECT_EQ(pty.Read(6, 200), "<open>");
  }
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(pty.Read(7, 200), "<close>");  // once, though the destructor ran too
}

TEST(RawTerminalTest, NoTerminalIsRefusedAndLeftAlone) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    RawTerminal terminal(fds[0], fds[1]);
    EXPECT_FALSE(terminal.Enter("<open>", "<close>"));
  }
  close(fds[1]);
  char byte;
  EXPECT_EQ(read(fds[0], &byte, 1), 0);  // nothing written either way
  close(fds[0]);
  int columns, rows;
  EXPECT_FALSE(TerminalSize(fds[0], columns, rows));
}

TEST(TerminalSignalsTest, StopAndResizeWakeTheWait) {
  ASSERT_TRUE(InstallTerminalSignals());
  const std::array<int, 1> fds = {TerminalSignalFd()};
  std::array<bool, 1> ready{};
  ASSERT_TRUE(WaitReadable(fds, 0, ready));
  EXPECT_FALSE(ready[0]);

  raise(SIGWINCH);
  ASSERT_TRUE(WaitReadable(fds, 1000, ready));
  EXPECT_TRUE(ready[0]);
  EXPECT_TRUE(TakeResize());
  EXPECT_FALSE(TakeResize());
  EXPECT_EQ(StopSignal(), 0);

  raise(SIGTERM);  // caught: the test goes on
  ASSERT_TRUE(WaitReadable(fds, 1000, ready));
  EXPECT_TRUE(ready[0]);
  EXPECT_EQ(StopSignal(), SIGTERM);
  raise(SIGHUP);  // the first stop is the one that counts
  EXPECT_EQ(StopSignal(), SIGTERM);
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGWINCH}) signal(number, SIG_DFL);
}

}  // namespace
}  // namespace kiv::platform
