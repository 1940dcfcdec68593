/*
 * Checks that an idle wait first sends and draws what is pending, then sleeps until its time is up
 * or a caller's byte, a local key or a signal flag ends it. The fixture ties a Line to one end of
 * a socket pair and a Console to a pipe, so a test plays caller or keyboard by writing to the far
 * end.
 */
#include "platform/idle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/line.h"
#include "platform/program_end.h"

namespace kiv::platform {
namespace {

// A console front whose keyboard is a pipe: a byte written to it is a key.
class PipeFront : public ConsoleFront {
 public:
  PipeFront(int read_fd, int* draws) : read_fd_(read_fd), draws_(draws) {}
  void Draw(const Screen&) override { ++*draws_; }
  void ReadKeys(KeyQueue& keys) override {
    char c;
    while (read(read_fd_, &c, 1) == 1) keys.Push(static_cast<uint8_t>(c));
  }
  int WakeFd() const override { return read_fd_; }
  void Beep() override {}
  void Restore() override {}

 private:
  int read_fd_;
  int* draws_;
};

class IdleWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    door_fd_ = sockets[0];
    peer_fd_ = sockets[1];
    ASSERT_EQ(pipe(keyboard_), 0);
    // ReadKeys reads until no byte comes, so a blocking pipe would hang it after the last key.
    ASSERT_EQ(fcntl(keyboard_[0], F_SETFL, O_NONBLOCK), 0);
    line_ = std::make_unique<Line>(door_fd_, door_fd_);
    console_ = std::make_unique<Console>(std::make_unique<PipeFront>(keyboard_[0], &draws_));
  }
  void TearDown() override {
    console_.reset();
    // Destroying the line restores the descriptor's mode but leaves it open, so this must come
    // before the close.
    line_.reset();
    for (int fd : {door_fd_, peer_fd_, keyboard_[0], keyboard_[1]}) close(fd);
    ClearSignalFlags();
  }
  // Milliseconds one idle wait of `ms` took on the real clock.
  int64_t TimedWait(int ms) {
    int64_t start = RealClock().Milliseconds();
    IdleWait(RealClock(), *console_, line_.get(), ms);
    return RealClock().Milliseconds() - start;
  }

  int door_fd_ = -1, peer_fd_ = -1;
  int keyboard_[2] = {-1, -1};
  int draws_ = 0;
  std::unique_ptr<Line> line_;
  std::unique_ptr<Console> console_;
};

TEST_F(IdleWaitTest, SendsQueuedOutputAndDrawsBeforeSleeping) {
  line_->Send("1>");
  console_->screen().Write("1>");
  TestClock clock({1995, 3, 7}, {10, 0, 0, 0});
  IdleWait(clock, *console_, line_.get());
  EXPECT_EQ(draws_, 1);
  EXPECT_EQ(clock.slept_ms(), kIdleWaitMs);
  char buf[8];
  // This end blocks: if the wait sent nothing, the read hangs instead of failing.
  EXPECT_EQ(read(peer_fd_, buf, sizeof buf), 2);
}

TEST_F(IdleWaitTest, ACallersByteEndsTheWaitAndIsReadyAtOnce) {
  ASSERT_EQ(write(peer_fd_, "x", 1), 1);
  EXPECT_LT(TimedWait(2000), 500);
  EXPECT_TRUE(line_->ByteWaiting());
  EXPECT_EQ(line_->ReadByte(), 'x');
}

TEST_F(IdleWaitTest, ALocalKeyEndsTheWaitAndIsQueued) {
  ASSERT_EQ(write(keyboard_[1], "k", 1), 1);
  EXPECT_LT(TimedWait(2000), 500);
  ASSERT_TRUE(console_->keys().Waiting());
  EXPECT_EQ(console_->keys().Pop(), 'k');
}

TEST_F(IdleWaitTest, WaitsItsTimeWhenNothingHappens) { EXPECT_GE(TimedWait(40), 35); }

TEST_F(IdleWaitTest, AHungUpLineDoesNotTurnTheWaitIntoABusyLoop) {
  close(peer_fd_);
  // Gives TearDown a valid descriptor to close in place of the one closed above.
  peer_fd_ = open("/dev/null", O_RDONLY);
  while (line_->Carrier()) line_->Refresh();
  // A socket at end of file stays readable, so a wait still polling it would return after about 0
  // ms, not 40.
  EXPECT_GE(TimedWait(40), 35);
}

TEST_F(IdleWaitTest, ASignalFlagEndsTheWaitAtOnce) {
  SimulateSignal(SIGTERM);
  EXPECT_LT(TimedWait(2000), 500);
}

}  // namespace
}  // namespace kiv::platform
