#include "zmodem/output_ahead.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/line.h"
#include "zmodem/transfer_driver.h"
#include "zmodem/transfer_services.h"

namespace kiv::zmodem {
namespace {

constexpr int kBlock = 1024;

// A line of a set rate on the test clock: as time passes, the peer reads
// what the line carries in that time, and notes what it could have carried
// but found nothing waiting for.
class PacedLineClock : public platform::TestClock {
 public:
  PacedLineClock() : TestClock({1995, 3, 7}, {10, 0, 0, 0}) {}

  int peer_fd = -1;
  std::vector<int64_t> bytes_per_ms;  // the rate in each second
  uint64_t carried = 0;
  uint64_t idle = 0;  // what the line could have carried and found nothing for

  void Sleep(int ms, std::span<const int> wake_fds) override {
    TestClock::Sleep(ms, wake_fds);
    Carry(ms);
  }
  // Time the sender spends on one subpacket.
  void Work(int ms) {
    Advance(ms);
    Carry(ms);
  }
  // What the line has not yet carried.
  int Waiting() const {
    int n = 0;
    ioctl(peer_fd, FIONREAD, &n);
    return n;
  }

 private:
  void Carry(int ms) {
    const auto second = static_cast<size_t>(Milliseconds() / 1000);
    const int64_t rate = bytes_per_ms[std::min(second, bytes_per_ms.size() - 1)];
    auto want = static_cast<size_t>(rate * ms);
    char buffer[65536];
    while (want > 0) {
      const ssize_t n = recv(peer_fd, buffer, std::min(want, sizeof buffer), MSG_DONTWAIT);
      if (n <= 0) break;
      carried += static_cast<uint64_t>(n);
      want -= static_cast<size_t>(n);
    }
    idle += want;
  }
};

// The door's Line on one end of a socketpair serves COM1, the other end is
// the paced line; a sender queues 1 KiB subpackets, OutputAhead before each.
class OutputAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    door_fd_ = fds[0];
    clock_.peer_fd = fds[1];
    line_ = std::make_unique<platform::Line>(door_fd_, door_fd_);
    platform::ServePort(1, line_.get());
    UseTransferServices(&console_, &clock_);
    ASSERT_TRUE(TransferPortOpen(1));
  }
  void TearDown() override {
    TransferPortClose();
    UseTransferServices(nullptr, nullptr);
    platform::ClearPortTable();
    line_.reset();
    close(door_fd_);
    close(clock_.peer_fd);
  }

  // What the line saw from check_from_ms on.
  struct Seen {
    int most_waiting = 0;  // queued on it at any one time
    uint64_t carried = 0;
    uint64_t idle = 0;
  };

  // Streams until until_ms on the test clock; each subpacket costs the
  // sender a millisecond of its own, so that it could queue far more than
  // a slow line carries. A sender whose queues are full waits for the line
  // (kFull, as a socket's buffers hold).
  Seen Stream(int64_t until_ms, int64_t check_from_ms) {
    constexpr size_t kFull = 96 * 1024;
    OutputAhead ahead(kBlock);
    Seen seen;
    uint64_t carried_then = 0;
    uint64_t idle_then = 0;
    while (clock_.Milliseconds() < until_ms) {
      if (TransferOutputQueued().value_or(0) < kFull) {
        ahead.Wait();
        for (int i = 0; i < kBlock; ++i) TransferPutByte('x');
        TransferPause(0);  // what was queued goes to the line
      }
      clock_.Work(1);
      if (clock_.Milliseconds() < check_from_ms) {
        carried_then = clock_.carried;
        idle_then = clock_.idle;
      } else {
        seen.most_waiting = std::max(seen.most_waiting, clock_.Waiting());
      }
    }
    seen.carried = clock_.carried - carried_then;
    seen.idle = clock_.idle - idle_then;
    return seen;
  }

  PacedLineClock clock_;
  platform::Console console_;
  std::unique_ptr<platform::Line> line_;
  int door_fd_ = -1;
};

TEST_F(OutputAheadTest, ASlowLineIsKeptBusyWithLittleQueued) {
  // 11,520 B/s (115,200 bps) and 115,200 B/s. Until the rate is known the
  // socket fills (here 96 KiB as the kernel counts it); once that has drained, what waits on the
  // line is what it carries in 20 ms or the floor of subpackets (the
  // socket counts its buffers at more than their data, so less than that).
  struct Case {
    int64_t rate;
    int64_t until_ms;
    int64_t check_from_ms;
  };
  for (const Case& c : {Case{12, 10000, 6000}, Case{115, 3000, 1000}}) {
    SCOPED_TRACE(c.rate);
    clock_.bytes_per_ms = {c.rate};
    const int64_t start = clock_.Milliseconds();
    const Seen seen = Stream(start + c.until_ms, start + c.check_from_ms);
    const auto floor = static_cast<int64_t>(OutputAhead::kFloorBlocks) * kBlock;
    EXPECT_LE(seen.most_waiting, std::max<int64_t>(floor, c.rate * 20) + kBlock);
    EXPECT_EQ(seen.idle, 0u) << "the line waited for the sender";
    EXPECT_GE(seen.carried, static_cast<uint64_t>(c.rate * (c.until_ms - c.check_from_ms)));
    while (clock_.Waiting() > 0) clock_.Work(100);  // the next case starts on an empty line
  }
}

TEST_F(OutputAheadTest, ALineThatGetsFasterIsFollowed) {
  // A slow line for ten seconds (what filled the socket at the start has
  // drained), then one thirty times as fast: the sender, holding back for the
  // slow rate, finds out within a few of its stretches of measure.
  clock_.bytes_per_ms = std::vector<int64_t>(10, 12);
  clock_.bytes_per_ms.push_back(400);
  const Seen seen = Stream(14000, 10000);
  EXPECT_LE(seen.idle, 400u * 500) << "the line waited for the sender for more than 500 ms";
}

}  // namespace
}  // namespace kiv::zmodem
