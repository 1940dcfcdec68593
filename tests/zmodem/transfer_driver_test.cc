#include "zmodem/transfer_driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/line.h"
#include "platform/program_end.h"
#include "zmodem/transfer_queues.h"
#include "zmodem/transfer_services.h"

namespace kiv::zmodem {
namespace {

using std::chrono::steady_clock;

// Reads from fd until `size` bytes have come or nothing more arrives for a while.
std::string ReadFrom(int fd, size_t size, int quiet_ms = 300) {
  std::string out;
  char buf[8192];
  while (out.size() < size) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, quiet_ms) <= 0) break;
    ssize_t n = read(fd, buf, std::min(sizeof buf, size - out.size()));
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

void WriteAll(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::string Pattern(size_t size, int seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) % 256);
  return bytes;
}

void Put(const std::string& bytes) {
  for (char c : bytes) TransferPutByte(static_cast<uint8_t>(c));
}

// What the engine reads, up to `size` bytes or until a wait of 100 ms finds nothing.
std::string EngineRead(size_t size) {
  std::string got;
  while (got.size() < size) {
    if (TransferCharReady()) {
      got.push_back(static_cast<char>(TransferGetByte()));
    } else if (!TransferWaitByte(100)) {
      break;
    }
  }
  return got;
}

// A test clock on which the peer acts at set times (milliseconds from when
// they are set): a sleep that would pass the next one ends there, as the
// real clock's sleep ends at input, and the action runs.
class ScriptedClock : public platform::TestClock {
 public:
  using TestClock::TestClock;
  void At(int64_t ms, std::function<void()> action) {
    script_.insert({Milliseconds() + ms, std::move(action)});
  }
  void ClearScript() { script_.clear(); }
  // The sleeps so far: how often a wait woke.
  int64_t sleeps() const { return sleeps_; }
  void Sleep(int ms, std::span<const int> wake_fds = {}) override {
    ++sleeps_;
    if (script_.empty() || Milliseconds() + ms < script_.begin()->first) {
      TestClock::Sleep(ms, wake_fds);
      return;
    }
    auto next = script_.extract(script_.begin());
    TestClock::Sleep(static_cast<int>(std::max<int64_t>(next.key() - Milliseconds(), 0)), wake_fds);
    next.mapped()();
  }

 private:
  std::multimap<int64_t, std::function<void()>> script_;
  int64_t sleeps_ = 0;
};

// The door's Line on one end of a socketpair serves COM1; the test is the
// peer on the other end. The transfer runs on a test clock.
class TransferDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    door_fd_ = fds[0];
    peer_fd_ = fds[1];
    line_ = std::make_unique<platform::Line>(door_fd_, door_fd_);
    platform::ServePort(1, line_.get());
    UseTransferServices(&console_, &clock_);
    ASSERT_TRUE(TransferPortOpen(1));
  }
  void TearDown() override {
    TransferReadAsSerial(false);
    TransferPortClose();
    UseTransferServices(nullptr, nullptr);
    platform::ClearPortTable();
    line_.reset();
    close(door_fd_);
    if (peer_fd_ >= 0) close(peer_fd_);
  }

  ScriptedClock clock_{{1995, 3, 7}, {10, 0, 0, 0}};
  platform::Console console_;
  std::unique_ptr<platform::Line> line_;
  int door_fd_ = -1;
  int peer_fd_ = -1;
};

TEST_F(TransferDriverTest, BytesGoBothWaysInOrderAndInBulk) {
  const std::string out = Pattern(5000, 1);
  Put(out);
  TransferPause(10);
  EXPECT_EQ(ReadFrom(peer_fd_, out.size()), out);
  EXPECT_LE(line_->write_calls(), 4);  // a queue's worth per write, not a byte

  const std::string in = Pattern(5000, 2);
  WriteAll(peer_fd_, in);
  EXPECT_EQ(EngineRead(in.size()), in);
}

TEST_F(TransferDriverTest, BytesTheDoorReadAheadComeFirst) {
  TransferPortClose();
  WriteAll(peer_fd_, "rz\r");
  auto deadline = steady_clock::now() + std::chrono::seconds(1);
  while (!line_->ByteWaiting() && steady_clock::now() < deadline) {
  }
  ASSERT_TRUE(TransferPortOpen(1));
  WriteAll(peer_fd_, "**\x18*B01");
  EXPECT_EQ(EngineRead(10), "rz\r**\x18*B01");
}

TEST_F(TransferDriverTest, OutputWaitsForASlowPeer) {
  UseTransferServices(&console_, &platform::RealClock());  // the peer takes real time
  int small = 4096;
  setsockopt(door_fd_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  const std::string out = Pattern(100'000, 7);
  std::string received;
  std::thread peer([&] {
    while (received.size() < out.size()) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      std::string chunk = ReadFrom(peer_fd_, std::min<size_t>(1024, out.size() - received.size()));
      if (chunk.empty()) break;
      received += chunk;
    }
  });
  Put(out);
  TransferPortClose();
  peer.join();
  EXPECT_EQ(received.size(), out.size());
  EXPECT_TRUE(received == out);
}

// A line that takes nothing for a long while (a slow line behind large
// buffers) is waited on: no byte is dropped however long it stays full.
TEST_F(TransferDriverTest, AFullLineIsWaitedOnWithoutDroppingAByte) {
  int small = 4096;
  setsockopt(door_fd_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  const std::string out = Pattern(200'000, 3);
  std::string received;
  std::thread peer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    received = ReadFrom(peer_fd_, out.size(), 1000);
  });
  const auto start = steady_clock::now();
  Put(out);
  TransferPause(10);
  TransferPortClose();
  peer.join();
  EXPECT_GE(steady_clock::now() - start, std::chrono::milliseconds(1400));
  EXPECT_EQ(received.size(), out.size());
  EXPECT_TRUE(received == out);
}

// On a telnet line the encoded form of what the line took may wait in the
// line for room, with the transmit queue empty; a transfer waiting for the
// answer to it pushes it out.
TEST_F(TransferDriverTest, TelnetOutputHeldByTheLineGoesOutWhileWaitingForTheAnswer) {
  UseTransferServices(&console_, &platform::RealClock());  // the peer takes real time
  line_->UseTelnet();
  ASSERT_EQ(ReadFrom(peer_fd_, 18).size(), 18u);  // the opening requests
  size_t filler = 0;  // the socket full before the transfer's bytes
  for (char block[1024] = {}; write(door_fd_, block, sizeof block) > 0;) filler += sizeof block;
  const std::string out(1000, '\xFF');
  std::string received;
  std::thread peer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    received = ReadFrom(peer_fd_, filler + 2 * out.size(), 1000).substr(filler);
    if (received.size() == 2 * out.size()) WriteAll(peer_fd_, "ack");
  });
  Put(out);  // taken from the queue at the first pump, its encoding left in the line
  EXPECT_TRUE(TransferWaitByte(3000));
  peer.join();
  EXPECT_TRUE(received == std::string(2 * out.size(), '\xFF')) << received.size();
}

// Every wait of the engine on a line that takes nothing sleeps until the
// line takes output again, a tenth of a second at most, not a step of a
// millisecond at a time: a blocked transfer costs the machine nothing.
TEST_F(TransferDriverTest, AWaitOnALineThatTakesNothingSleepsInLongSteps) {
  struct Case {
    const char* name;
    std::function<void()> wait;
  } cases[] = {
      {"pause", [] { TransferPause(5'000); }},
      {"wait for a byte", [] { EXPECT_FALSE(TransferWaitByte(5'000)); }},
      {"wait for the peer", [] { TransferAwaitPeer(5'000); }},
  };
  std::string block(4096, 'd');
  while (send(door_fd_, block.data(), block.size(), MSG_DONTWAIT) > 0) {
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put("ZDATA subpacket");
    const int64_t start = clock_.Milliseconds(), sleeps = clock_.sleeps();
    c.wait();
    EXPECT_EQ(clock_.Milliseconds() - start, 5'000);
    EXPECT_LE(clock_.sleeps() - sleeps, 5'000 / 100 + 2);
    EXPECT_TRUE(TransferCarrier());
    TransferPurgeOutput();
  }
}

TEST_F(TransferDriverTest, PauseDrainsQueuedOutputOnTheTestClock) {
  Put("ZDATA subpacket");
  EXPECT_EQ(ReadFrom(peer_fd_, 1, 0), "");  // queued, no system call per byte
  auto start = steady_clock::now();
  TransferPause(500);
  EXPECT_LT(steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(clock_.Milliseconds(), 500);
  EXPECT_EQ(ReadFrom(peer_fd_, 15), "ZDATA subpacket");
}

// The pause after a header ends once the output has gone and the peer has
// answered or stayed quiet for the settle time; output the line does not
// take holds it, to its limit at most; a lost carrier ends it at once. On a
// serial device only an answer ends it early.
TEST_F(TransferDriverTest, AwaitPeerEndsWhenThereIsNothingLeftToWaitFor) {
  constexpr int kNever = -1;
  struct Case {
    const char* what;
    bool serial;
    int answer_at;   // the peer's answer arrives (0: is already there)
    int reads_at;    // the peer starts reading (0: it always did)
    int hangs_up_at;
    int64_t ends_at;
  };
  const Case cases[] = {
      {"an answer waits", false, 0, 0, kNever, 0},
      {"the answer comes at 20 ms", false, 20, 0, kNever, 20},
      {"the peer says nothing", false, kNever, 0, kNever, kSettleMs},
      {"the output leaves at 200 ms", false, kNever, 200, kNever, 200 + kSettleMs},
      {"an answer comes before the output leaves", false, 0, 200, kNever, 200},
      {"the output never leaves", false, kNever, kNever, kNever, 500},
      {"the peer hangs up at 100 ms", false, kNever, kNever, 100, 100},
      {"a serial device, quiet", true, kNever, 0, kNever, 500},
      {"a serial device, the answer at 30 ms", true, 30, 0, kNever, 30},
  };
  int small = 4096;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();  // a fresh line and peer for each case
    SetUp();
    TransferReadAsSerial(c.serial);
    ASSERT_EQ(setsockopt(door_fd_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    const int peer = peer_fd_;
    auto drain = [peer] { ReadFrom(peer, SIZE_MAX, 0); };
    auto answer = [peer] { WriteAll(peer, "*"); };
    if (c.reads_at != 0) {
      // The socket is full: what the engine queues stays in its queue.
      const std::string filler(4096, 'f');
      while (write(door_fd_, filler.data(), filler.size()) > 0) {
      }
    }
    if (c.answer_at == 0) answer();
    if (c.answer_at > 0) clock_.At(c.answer_at, answer);
    if (c.reads_at > 0) clock_.At(c.reads_at, drain);
    if (c.hangs_up_at > 0) clock_.At(c.hangs_up_at, [this] {
      close(peer_fd_);
      peer_fd_ = -1;
    });
    Put("header");
    const int64_t start = clock_.Milliseconds();
    TransferAwaitPeer(500);
    EXPECT_NEAR(clock_.Milliseconds() - start, c.ends_at, 2);
    clock_.ClearScript();
    if (peer_fd_ >= 0) close(peer_fd_);  // the close gives up on what the peer never read
    peer_fd_ = -1;
  }
}

TEST_F(TransferDriverTest, XoffGoesAheadOfQueuedOutputAndXonFollowsTheDrain) {
  TransferReadAsSerial(true);
  Put("ABC");
  const std::string in = Pattern(2000, 3);
  WriteAll(peer_fd_, in);
  ASSERT_TRUE(TransferWaitByte(100));
  EXPECT_EQ(ReadFrom(peer_fd_, 4), std::string(1, kXoff) + "ABC");

  std::string got = EngineRead(in.size() - kRxLowWater);  // down to 511 held
  TransferPause(10);
  EXPECT_EQ(ReadFrom(peer_fd_, 1), "\x11");
  got += EngineRead(kRxLowWater);
  EXPECT_EQ(got, in);
  TransferPause(10);
  EXPECT_EQ(ReadFrom(peer_fd_, 1, 0), "");  // one XOFF, one XON
}

TEST_F(TransferDriverTest, NothingIsLostWhileTheEngineReadsSlowly) {
  TransferReadAsSerial(true);
  const std::string in = Pattern(10000, 4);
  WriteAll(peer_fd_, in);
  std::string got;
  while (got.size() < in.size() && TransferWaitByte(100)) {
    for (int i = 0; i < 37 && TransferCharReady(); ++i)
      got.push_back(static_cast<char>(TransferGetByte()));
    TransferPause(2);  // the pump runs with a full receive queue
  }
  EXPECT_EQ(got.size(), in.size());
  EXPECT_TRUE(got == in);
  // The peer was stopped and released again, the two in turn.
  std::string flow = ReadFrom(peer_fd_, 100, 50);
  ASSERT_FALSE(flow.empty());
  for (size_t i = 0; i < flow.size(); ++i) EXPECT_EQ(flow[i], i % 2 == 0 ? '\x13' : '\x11') << i;
  EXPECT_EQ(flow.back(), '\x11');
}

TEST_F(TransferDriverTest, CarrierHoldsWhileBytesWaitThenDropsAfterThePeerCloses) {
  EXPECT_TRUE(TransferCarrier());
  WriteAll(peer_fd_, "OO");
  close(peer_fd_);
  peer_fd_ = -1;
  EXPECT_EQ(EngineRead(2), "OO");
  EXPECT_FALSE(TransferWaitByte(100));
  EXPECT_FALSE(TransferCarrier());
  Put(std::string(5000, 'x'));  // to nobody: dropped at once, never waited for
  TransferPause(100);
  EXPECT_FALSE(TransferCarrier());
}

TEST_F(TransferDriverTest, PurgesDropWhatIsQueued) {
  Put("stale");
  TransferPurgeOutput();
  Put("fresh");
  TransferPause(10);
  EXPECT_EQ(ReadFrom(peer_fd_, 10, 50), "fresh");

  WriteAll(peer_fd_, Pattern(3000, 5));  // more than the receive queue holds
  ASSERT_TRUE(TransferWaitByte(100));
  TransferPurgeInput();
  EXPECT_FALSE(TransferWaitByte(100));
  EXPECT_FALSE(TransferCharReady());
}

TEST_F(TransferDriverTest, WaitByteTimesOutOnTheClock) {
  auto start = steady_clock::now();
  EXPECT_FALSE(TransferWaitByte(300));
  EXPECT_GE(clock_.Milliseconds(), 300);
  EXPECT_LT(steady_clock::now() - start, std::chrono::milliseconds(200));
}

TEST_F(TransferDriverTest, WaitByteReturnsAsSoonAsAByteArrives) {
  UseTransferServices(&console_, nullptr);  // the real clock
  std::thread peer([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    WriteAll(peer_fd_, "*");
  });
  auto start = steady_clock::now();
  EXPECT_TRUE(TransferWaitByte(5000));
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(2));
  peer.join();
  ASSERT_TRUE(TransferCharReady());
  EXPECT_EQ(TransferGetByte(), '*');
}

// The status window's tick runs through every wait, a long sleep cut into
// steps of kTickMs.
std::vector<int64_t> tick_times;
platform::Clock* tick_clock = nullptr;
void NoteTick() { tick_times.push_back(tick_clock->Milliseconds()); }

TEST_F(TransferDriverTest, TheTickRunsAtLeastEveryHundredMillisecondsOfAWait) {
  tick_clock = &clock_;
  tick_times.clear();
  TransferTickWith(NoteTick);
  const int64_t start = clock_.Milliseconds();
  EXPECT_FALSE(TransferWaitByte(1000));
  TransferTickWith(nullptr);
  ASSERT_FALSE(tick_times.empty());
  EXPECT_EQ(tick_times.front(), start);
  EXPECT_EQ(clock_.Milliseconds() - start, 1000);
  for (size_t i = 1; i < tick_times.size(); ++i) {
    EXPECT_LE(tick_times[i] - tick_times[i - 1], kTickMs);
  }
  EXPECT_GE(tick_times.back(), start + 1000 - kTickMs);
}

// An answer may wait in the receive queue while the engine writes: the
// driver tells when what the engine takes came in.
TEST_F(TransferDriverTest, TellsWhenTheByteTakenLastCameIn) {
  auto arrive = [this](const std::string& bytes) {
    clock_.Advance(500);
    const int64_t at = clock_.Milliseconds();
    WriteAll(peer_fd_, bytes);
    TransferPause(10);  // the pump reads them while the engine does something else
    return at;
  };
  const int64_t first = arrive("abc");
  const int64_t second = arrive("de");
  EXPECT_EQ(EngineRead(2), "ab");
  EXPECT_EQ(TransferTakenArrivedMs(), first);
  EXPECT_EQ(EngineRead(2), "cd");
  EXPECT_EQ(TransferTakenArrivedMs(), second);
  const int64_t third = arrive("fg");
  ASSERT_EQ(TransferInputRun().size(), 3u);  // the frame layer takes runs in bulk
  TransferInputTaken(1);
  EXPECT_EQ(TransferTakenArrivedMs(), second);
  TransferInputTaken(2);
  EXPECT_EQ(TransferTakenArrivedMs(), third);
}

TEST_F(TransferDriverTest, CloseWritesWhatIsQueuedAndLeavesTheLineToTheDoor) {
  Put("OO");
  TransferPortClose();
  EXPECT_EQ(ReadFrom(peer_fd_, 2), "OO");
  EXPECT_NE(fcntl(door_fd_, F_GETFD), -1);
  EXPECT_FALSE(TransferCarrier());  // closed

  line_->Send("prompt");
  line_->Flush();
  EXPECT_EQ(ReadFrom(peer_fd_, 6), "prompt");
  WriteAll(peer_fd_, "k");
  int byte = -1;
  auto deadline = steady_clock::now() + std::chrono::seconds(1);
  while (byte < 0 && steady_clock::now() < deadline) byte = line_->ReadByte();
  EXPECT_EQ(byte, 'k');
  EXPECT_TRUE(line_->Carrier());
}

TEST_F(TransferDriverTest, CloseReleasesAPeerStoppedByXoff) {
  TransferReadAsSerial(true);
  WriteAll(peer_fd_, Pattern(2000, 6));
  ASSERT_TRUE(TransferWaitByte(100));
  ASSERT_EQ(ReadFrom(peer_fd_, 1), "\x13");
  TransferPortClose();
  EXPECT_EQ(ReadFrom(peer_fd_, 1), "\x11");
}

// A socketpair holds a fast peer back by itself: the pump reads no further
// than just below the XOFF level, so no XOFF (and no XON) ever goes back.
TEST_F(TransferDriverTest, AFastPeerOnASocketIsNeverSentXoff) {
  UseTransferServices(&console_, nullptr);  // the real clock: the peer is a thread
  const std::string in = Pattern(10 << 20, 8);
  std::thread peer([&] { WriteAll(peer_fd_, in); });
  std::string got;
  got.reserve(in.size());
  while (got.size() < in.size() && TransferWaitByte(1000)) {
    std::span<const uint8_t> run = TransferInputRun();
    got.append(reinterpret_cast<const char*>(run.data()), run.size());
    TransferInputTaken(run.size());
  }
  peer.join();
  EXPECT_EQ(got.size(), in.size());
  EXPECT_TRUE(got == in);
  TransferPause(10);
  EXPECT_EQ(ReadFrom(peer_fd_, 1, 50), "");
}

// A serial device's queue holds 2 KiB and asks for XOFF at its high water;
// on any other link one read may bring 64 KiB and nothing asks for XOFF.
// What ends a transfer whatever the peer does. The peer keeps the receive
// queue full with its chatter throughout; the engine only waits and reads.
class TransferStopTest : public TransferDriverTest {
 protected:
  void TearDown() override {
    platform::ClearSignalFlags();
    TransferDriverTest::TearDown();
  }
  // Runs the test clock on in steps of step_ms for up to ms, the peer talking
  // all the while; the milliseconds until the carrier counted as gone.
  int64_t MillisecondsUntilStopped(int64_t ms, int step_ms = 1000,
                                   std::function<void()> each_step = nullptr) {
    const int64_t start = clock_.Milliseconds();
    while (clock_.Milliseconds() - start < ms) {
      WriteAll(peer_fd_, "chatter ");
      if (each_step) each_step();
      clock_.Advance(step_ms);
      TransferWaitByte(step_ms);
      while (TransferCharReady()) TransferGetByte();
      if (!TransferCarrier()) return clock_.Milliseconds() - start;
    }
    return -1;
  }
  const std::string kCancelSequence = std::string(8, '\x18') + std::string(10, '\b');
};

TEST_F(TransferStopTest, SigtermCancelsAtOnceAndSigHupEndsWithoutACancel) {
  for (int signal_number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    ASSERT_TRUE(TransferPortOpen(1));
    WriteAll(peer_fd_, std::string(10'000, 'x'));  // received and not read yet
    EXPECT_TRUE(TransferWaitByte(10));
    Put("queued output");
    platform::SimulateSignal(signal_number);
    EXPECT_FALSE(TransferCarrier());  // however much waits in the receive queue
    TransferWaitByte(10);
    EXPECT_FALSE(TransferCarrier());
    Put("sent after the stop");
    const int64_t before = clock_.Milliseconds();
    TransferPause(60'000);  // ends at once
    EXPECT_LT(clock_.Milliseconds() - before, 1'000);
    TransferPortClose();
    const std::string heard = ReadFrom(peer_fd_, 1 << 16, 100);
    EXPECT_EQ(heard, signal_number == SIGTERM ? kCancelSequence : "") << heard;
    platform::ClearSignalFlags();
  }
}

TEST_F(TransferStopTest, TheCallersTimeRunningOutCancels) {
  TransferEndsBy(clock_.Milliseconds() + 5'000);
  EXPECT_EQ(MillisecondsUntilStopped(10'000), 5'000);
  EXPECT_EQ(ReadFrom(peer_fd_, 1 << 16, 100), kCancelSequence);
}

// The wait for room in a full line ends at the caller's time like every
// other wait, on the real clock here as the door's is.
TEST_F(TransferStopTest, AWriteToAFullLineEndsAtTheCallersTime) {
  UseTransferServices(&console_, &platform::RealClock());
  std::string block(4096, 'd');
  while (send(door_fd_, block.data(), block.size(), MSG_DONTWAIT) > 0) {
  }
  const auto start = steady_clock::now();
  TransferEndsBy(platform::RealClock().Milliseconds() + 500);
  Put(Pattern(100'000, 4));  // a peer that reads nothing more
  const auto waited = steady_clock::now() - start;
  EXPECT_TRUE(TransferStopped());
  EXPECT_FALSE(TransferCarrier());
  EXPECT_GE(waited, std::chrono::milliseconds(450));
  EXPECT_LT(waited, std::chrono::milliseconds(2500));
}

// A long sleep on a line that takes nothing still ends at the caller's time
// and at the minute without progress, to the millisecond.
TEST_F(TransferStopTest, ASleepOnAFullLineEndsAtTheTransfersLimits) {
  struct Case {
    const char* name;
    int64_t deadline_ms;  // from the start; the minute otherwise
    int64_t stopped_ms;
  } cases[] = {
      {"the caller's time", 250, 250},
      {"the minute without progress", 1'000'000, 60'000},
  };
  std::string block(4096, 'd');
  while (send(door_fd_, block.data(), block.size(), MSG_DONTWAIT) > 0) {
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(TransferPortOpen(1));
    const int64_t start = clock_.Milliseconds();
    TransferEndsBy(start + c.deadline_ms);
    Put("ZDATA subpacket");
    TransferPause(100'000);
    EXPECT_TRUE(TransferStopped());
    EXPECT_EQ(clock_.Milliseconds() - start, c.stopped_ms);
  }
}

TEST_F(TransferStopTest, AMinuteWithoutProgressCancels) {
  // The same position again, or one already passed, is no progress.
  int64_t position = 500;
  auto stuck = [&] { TransferProgress(position = position == 1000 ? 500 : 1000); };
  TransferNextFile();
  EXPECT_EQ(MillisecondsUntilStopped(120'000, 1000, stuck), 60'000);
  EXPECT_EQ(ReadFrom(peer_fd_, 1 << 16, 100), kCancelSequence);
}

TEST_F(TransferStopTest, APeerThatStopsReadingHoldsTheCloseNoLongerThanTheMinute) {
  // The peer reads nothing more: the kernel's buffer is full and the end of
  // the transfer still waits in the queue. Closing writes what it can until
  // the minute without progress is up, and then drops the rest. (A guard
  // stops the program as SIGTERM would, should the close wait on and on.)
  std::string block(4096, 'd');
  while (send(door_fd_, block.data(), block.size(), MSG_DONTWAIT) > 0) {
  }
  Put("OO");
  std::atomic<bool> closed = false, guarded = false;
  std::thread guard([&] {
    const auto give_up = steady_clock::now() + std::chrono::seconds(10);
    while (!closed && steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!closed) {
      guarded = true;
      platform::SimulateSignal(SIGTERM);
    }
  });
  const int64_t before = clock_.Milliseconds();
  TransferPortClose();
  closed = true;
  guard.join();
  EXPECT_FALSE(guarded) << "the close waited for the peer";
  EXPECT_GE(clock_.Milliseconds() - before, 60'000);
  EXPECT_LT(clock_.Milliseconds() - before, 61'000);
}

TEST_F(TransferStopTest, ProgressKeepsALongTransferGoing) {
  int64_t position = 0;
  int steps = 0;
  // A new file starts at 0 again: that is progress too.
  auto moving = [&] {
    if (++steps % 50 == 0) {
      TransferNextFile();
      position = 0;
    }
    TransferProgress(position += 100);
  };
  EXPECT_EQ(MillisecondsUntilStopped(300'000, 1000, moving), -1);
  EXPECT_EQ(ReadFrom(peer_fd_, 1 << 16, 100), "");
}

TEST(TransferQueueShapeTest, OnlyASerialDeviceGetsTheSmallQueueUnderXonXoff) {
  using platform::LineKind;
  ReceiveQueue serial = TransferReceiveQueueFor(LineKind::kSerial);
  EXPECT_EQ(serial.room(), kTransferQueueSize - 1);
  serial.Stored(kRxHighWater);
  EXPECT_TRUE(serial.xoff_pending());
  for (LineKind kind : {LineKind::kSocket, LineKind::kPipe, LineKind::kPseudoTerminal}) {
    SCOPED_TRACE(static_cast<int>(kind));
    ReceiveQueue rx = TransferReceiveQueueFor(kind);
    EXPECT_EQ(rx.room(), kBulkQueueSize - 1);
    rx.Stored(kBulkQueueSize - 1);
    EXPECT_FALSE(rx.xoff_pending());
    EXPECT_FALSE(rx.accepting());
  }
}

TEST(TransferDriverPortTest, NoLinkServingThePortFailsTheOpen) {
  platform::ClearPortTable();
  EXPECT_FALSE(TransferPortOpen(1));
  EXPECT_FALSE(TransferPortOpen(0));  // a local session
  // The failed transfer's calls and its close are harmless.
  EXPECT_FALSE(TransferCarrier());
  EXPECT_FALSE(TransferCharReady());
  TransferPutByte('x');
  TransferPurgeInput();
  TransferPortClose();
}

}  // namespace
}  // namespace kiv::zmodem
