// The transfer driver over the caller's Line. The engine's byte operations
// work on two in-memory queues and cost a few instructions; a pump moves
// bytes between the descriptor and the queues in bulk (one read of as much
// as the receive queue has room for, one write of everything the transmit
// queue holds)
// when there is I/O to do: a read from an empty receive queue, a write to a
// full transmit queue, a wait, a pause or a purge. The pump never reads more
// than the receive queue can hold, so what the peer sends waits in the
// kernel rather than being dropped; a pending XOFF goes out ahead of the
// queued output. The carrier is refreshed at every pump and otherwise read
// from memory.
#include "zmodem/transfer_driver.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/clock.h"
#include "platform/line.h"
#include "platform/program_end.h"
#include "zmodem/transfer_queues.h"
#include "zmodem/transfer_services.h"
#include "zmodem/zmodem_state.h"

namespace kiv::zmodem {

namespace {

using std::chrono::steady_clock;

// Outside explicit waits, a line that had nothing is read again at most this
// often, so that polling an empty queue costs no system call each time.
constexpr auto kDryReadInterval = std::chrono::milliseconds(1);
// While output waits for room, a pause or a wait looks at the line this often.
constexpr int64_t kOutputStepMs = 1;
// A wait for room sleeps until the line takes output or brings input, until
// the transfer's next limit, and this long at most: for what wakes no
// descriptor (a serial device's modem lines).
constexpr int64_t kRoomLookMs = 100;

// A transfer whose position has not moved on for this long is ended.
constexpr int64_t kNoProgressLimitMs = 60'000;
// How long the cancel of a transfer ended from outside may wait for room.
constexpr int kCancelWriteLimitMs = 1'000;
// The cancel sequence: CANs for the peer's engine, backspaces to erase what
// its terminal may have shown of them.
constexpr uint8_t kCancelSequence[] = {kCAN, kCAN, kCAN, kCAN, kCAN, kCAN, kCAN, kCAN, kBS,
                                       kBS,  kBS,  kBS,  kBS,  kBS,  kBS,  kBS,  kBS,  kBS};

// The transmit queue stays at 2 KiB on every line: what it holds is purged
// when the receiver asks for another position, and a longer one keeps more
// stale data ahead of the new stream on a noisy line.
struct Queues {
  Queues() = default;
  explicit Queues(size_t rx_size) : rx(rx_size) {}
  ReceiveQueue rx;
  ByteRing tx;
};

// When the received bytes came in: the transfer clock at each read that
// brought some, with the count read by then, so that the engine can tell
// when a byte it takes arrived.
class Arrivals {
 public:
  void Read(size_t n, int64_t ms) {
    read_ += n;
    if (!reads_.empty() && reads_.back().ms == ms) {
      reads_.back().total = read_;
      return;
    }
    if (reads_.size() == kKept) reads_.pop_front();
    reads_.push_back({read_, ms});
  }
  void Taken(size_t n) { taken_ += n; }
  // The read that brought the byte taken last; now when none is known.
  int64_t LastTakenMs(int64_t now) {
    while (!reads_.empty() && reads_.front().total < taken_) reads_.pop_front();
    return reads_.empty() ? now : reads_.front().ms;
  }

 private:
  struct Arrival {
    uint64_t total;  // bytes read up to the end of this read
    int64_t ms;
  };
  static constexpr size_t kKept = 256;
  std::deque<Arrival> reads_;
  uint64_t read_ = 0;
  uint64_t taken_ = 0;
};

// While closed the operations work on a spare pair of queues with no line
// behind them, so a stray call is harmless.
Queues spare_queues;

struct Driver {
  platform::Line* line = nullptr;  // null while closed
  std::unique_ptr<Queues> owned;   // obtained at open, given back at close
  Queues* queues = &spare_queues;  // the open transfer's, or the spare pair while closed
  bool carrier = false;
  uint64_t written = 0;                // bytes written to the line by this transfer
  Arrivals arrivals;                   // of what was read from the line
  bool input_dry = false;              // the last read found nothing...
  steady_clock::time_point dry_since;  // ...at this time
  // Ended from outside the protocol (a signal, the time limit, no progress):
  // from then on the carrier counts as gone, so every loop of the engine
  // ends at its next look, and nothing more is sent.
  bool stopped = false;
  platform::Clock* watch_clock = nullptr;  // the clock progress_ms is on
  int64_t progress_ms = 0;                 // when the position last moved on...
  int64_t furthest = -1;                   // ...to this, in the file being moved
  // The exchange ended cleanly: what is received and not read goes back to
  // the line at the close (after this byte, one already read), not away.
  bool leave_unread = false;
  std::optional<uint8_t> unread_first;
};

Driver driver;
bool read_as_serial = false;  // tests
void (*tick)() = nullptr;     // see TransferTickWith

platform::LineKind KindOf(const platform::Line& line) {
  return read_as_serial ? platform::LineKind::kSerial : line.kind();
}

// XON/XOFF and its small receive queue apply to serial devices only; any
// other link holds its writer back in the kernel once its buffer fills.
std::unique_ptr<Queues> QueuesFor(platform::LineKind kind) {
  if (kind == platform::LineKind::kSerial) return std::make_unique<Queues>();
  return std::make_unique<Queues>(kBulkQueueSize);
}

// One read never brings more than the receive queue can hold, so that what
// the peer sends waits in the kernel rather than being dropped.
size_t ReadLimit(const ReceiveQueue& rx) { return rx.accepting() ? rx.room() : 0; }

void ReadLine(platform::Line& line, ReceiveQueue& rx) {
  size_t limit = ReadLimit(rx);
  if (limit == 0) return;
  auto [first, second] = rx.FreeRuns();
  first = first.first(std::min(first.size(), limit));
  second = second.first(std::min(second.size(), limit - first.size()));
  size_t n = line.ReadInto(first, second);
  rx.Stored(n);
  if (n > 0) driver.arrivals.Read(n, TransferClock().Milliseconds());
  driver.input_dry = n == 0;
  if (driver.input_dry) driver.dry_since = steady_clock::now();
}

// A pending XOFF goes out first, in the same write as the start of the
// queued output.
void WriteLine(platform::Line& line, Queues& q) {
  auto [first, second] = q.tx.HeldRuns();
  if (q.rx.xoff_pending()) {
    size_t n = line.WriteFrom(std::span<const uint8_t>(&kXoff, 1), first);
    if (n > 0) {
      q.rx.XoffWritten();
      q.tx.Removed(n - 1);
      driver.written += n - 1;
    }
  } else if (!first.empty() || line.OutputPending()) {
    // With nothing queued, the call still writes what the line holds back
    // (telnet's encoding of a chunk the descriptor took only in part).
    const size_t n = line.WriteFrom(first, second);
    q.tx.Removed(n);
    driver.written += n;
  }
  if (line.HungUp()) q.tx.Clear();  // nobody left to send it to
}

bool ReadDue() {
  return !driver.input_dry || steady_clock::now() - driver.dry_since >= kDryReadInterval;
}

// The cancel sequence goes out at once, ahead of nothing: what was queued is
// dropped, and the write waits for room a second at most.
void WriteCancel(platform::Line& line) {
  driver.queues->tx.Clear();
  line.PurgeOutput();
  std::span<const uint8_t> left(kCancelSequence);
  const auto give_up = steady_clock::now() + std::chrono::milliseconds(kCancelWriteLimitMs);
  while (!left.empty() && !line.HungUp() && steady_clock::now() < give_up) {
    left = left.subspan(line.WriteFrom(left));
    if (!left.empty()) line.WaitReady(10, false, true);
  }
}

// Why the transfer must end whatever the peer does: SIGHUP (the caller is
// gone; carrier loss the line notices itself), SIGTERM, the caller's time
// running out, or no progress for kNoProgressLimitMs. The peer is sent the
// cancel sequence unless it has hung up.
void StopWhenDue(platform::Line& line) {
  if (driver.stopped) return;
  const bool hung_up = platform::HangupSignalled();
  platform::Clock& clock = TransferClock();
  const int64_t now = clock.Milliseconds();
  if (&clock != driver.watch_clock) {  // another clock: the watch starts on it
    driver.watch_clock = &clock;
    driver.progress_ms = now;
  }
  if (!hung_up && !platform::StopSignalled() && now < TransferDeadline() &&
      now - driver.progress_ms < kNoProgressLimitMs) {
    return;
  }
  if (!hung_up) WriteCancel(line);
  driver.queues->tx.Clear();
  driver.stopped = true;
}

// Moves what it can without waiting; reads only when read_now or when the
// line is due for another look.
void Pump(bool read_now) {
  platform::Line* line = driver.line;
  if (!line) return;
  Queues& q = *driver.queues;
  StopWhenDue(*line);
  if (read_now || ReadDue()) ReadLine(*line, q.rx);
  WriteLine(*line, q);
  driver.carrier = line->Carrier() && !driver.stopped;
  if (tick) tick();
}

// Milliseconds until StopWhenDue would end the transfer: the caller's time
// or the minute without progress, whichever comes first.
int64_t UntilStopDue(platform::Clock& clock) {
  const int64_t now = clock.Milliseconds();
  const int64_t no_progress =
      &clock == driver.watch_clock ? driver.progress_ms + kNoProgressLimitMs : now + kNoProgressLimitMs;
  return std::max<int64_t>(std::min(TransferDeadline(), no_progress) - now, 0);
}

// Sleeps on the transfer clock, waking early when the line brings input the
// receive queue can take. While output waits for room the sleep also ends
// when the line takes output again, and at the transfer's next limit.
void SleepPumping(platform::Clock& clock, int64_t left_ms) {
  Queues& q = *driver.queues;
  platform::Line& line = *driver.line;
  const bool output_waits = !q.tx.empty() || q.rx.xoff_pending() || line.OutputPending();
  if (output_waits && !driver.carrier) left_ms = std::min(left_ms, kOutputStepMs);
  const bool await_room = output_waits && driver.carrier;
  if (await_room) left_ms = std::min({left_ms, kRoomLookMs, UntilStopDue(clock)});
  if (tick) left_ms = std::min<int64_t>(left_ms, kTickMs);
  const int ms = static_cast<int>(left_ms);
  const int fd = line.WakeFd();
  std::span<const int> wake;
  if (driver.carrier && ReadLimit(q.rx) > 0 && !line.InputHeldBack()) wake = {&fd, 1};
  if (await_room) {
    clock.SleepOrRoom(ms, wake, line.RoomFd());
  } else {
    clock.Sleep(ms, wake);
  }
}

// Pumps until done() holds or ms have passed on the transfer clock.
template <typename Done>
bool PumpUntil(int ms, Done done) {
  platform::Clock& clock = TransferClock();
  const int64_t start = clock.Milliseconds();
  for (;;) {
    Pump(true);
    if (done()) return true;
    int64_t left = ms - (clock.Milliseconds() - start);
    if (left <= 0 || !driver.line) return false;
    SleepPumping(clock, left);
  }
}

// Waits for room in the line, or for input while the receive queue can take
// some; a tick's step at most. Input that wakes the wait is read at the next
// pump, however lately the line was found dry.
void AwaitRoom(platform::Line& line, const Queues& q) {
  const bool input_room = ReadLimit(q.rx) > 0;
  if (line.WaitReady(kTickMs, input_room, true) && input_room) driver.input_dry = false;
}

// The transmit queue is full: push it out, waiting for the line to take it
// for as long as the transfer goes on. However slow the line, no byte is
// dropped; the transfer's limits (the caller's time, a minute without
// progress, SIGTERM, the carrier) end the wait. False when it is still full.
[[gnu::noinline]] bool MakeRoom() {
  platform::Line* line = driver.line;
  if (!line) return false;
  Queues& q = *driver.queues;
  Pump(false);
  while (q.tx.full() && driver.carrier) {
    AwaitRoom(*line, q);
    Pump(false);
  }
  return !q.tx.full();
}

// Hands what the transmit queue holds to the line and writes it out, waiting
// for room as the line's own Flush does.
void FlushToLine(platform::Line& line, ByteRing& tx) {
  auto [first, second] = tx.HeldRuns();
  for (uint8_t byte : first) line.Send(byte);
  for (uint8_t byte : second) line.Send(byte);
  tx.Clear();
  line.Flush();
}

// What the engine received and did not read, back in front of the line's
// own input, for the door.
void GiveBackUnread(platform::Line& line, ReceiveQueue& rx) {
  std::vector<uint8_t> unread;
  if (driver.unread_first) unread.push_back(*driver.unread_first);
  auto [older, newer] = rx.HeldRuns();
  unread.insert(unread.end(), older.begin(), older.end());
  unread.insert(unread.end(), newer.begin(), newer.end());
  bool xon_due = false;  // the close releases a peer stopped by XOFF itself
  rx.Taken(older.size() + newer.size(), xon_due);
  line.Unread(unread);
}

}  // namespace

bool TransferPortOpen(int16_t port) {
  if (driver.line) TransferPortClose();
  platform::Line* line = platform::PortLink(port);
  if (!line || !line->IsOpen()) return false;
  driver.line = line;
  driver.written = 0;
  driver.arrivals = {};
  driver.owned = QueuesFor(KindOf(*line));
  driver.queues = driver.owned.get();
  driver.input_dry = false;
  driver.stopped = false;
  driver.watch_clock = nullptr;  // the watch starts at the first pump
  driver.furthest = -1;
  driver.leave_unread = false;
  driver.unread_first.reset();
  line->Flush();  // what the door queued goes out before the transfer's bytes
  driver.carrier = line->Carrier();
  return true;
}

// The door reopens the same Line and empties its queues, so the bytes still
// in the transmit queue (the end of a transfer, a cancel) are written out
// now, for as long as the transfer's limits allow: a peer that has stopped
// reading must not hold the node, and what it would not take is dropped
// once the transfer is stopped. What was received and not read is dropped,
// unless the exchange ended cleanly (TransferLeaveUnread).
// A peer stopped by our XOFF is released, so that the door's output reaches
// it.
void TransferPortClose() {
  platform::Line* line = driver.line;
  if (!line) return;
  Queues& q = *driver.queues;
  PumpUntil(std::numeric_limits<int>::max(), [&q, line] {
    return !driver.carrier || (q.tx.empty() && !q.rx.xoff_pending() && !line->OutputPending());
  });
  if (driver.carrier) {
    if (q.rx.xoff_sent()) line->Send(kXon);
    line->Flush();
  } else {
    q.tx.Clear();
    line->PurgeOutput();
  }
  if (driver.leave_unread) GiveBackUnread(*line, q.rx);
  driver.line = nullptr;
  driver.carrier = false;
  driver.owned.reset();
  spare_queues = Queues{};
  driver.queues = &spare_queues;
}

// What was received before the hang-up is still the engine's to read, unless
// the transfer was stopped (SIGHUP counts at once, however much is queued).
bool TransferCarrier() {
  const bool signalled = platform::HangupSignalled() || platform::StopSignalled();
  if (signalled && driver.line) StopWhenDue(*driver.line);  // the cancel goes out first
  if (driver.stopped || platform::HangupSignalled()) return false;
  return driver.carrier || !driver.queues->rx.empty();
}

bool TransferStopped() { return driver.stopped; }

void TransferTickWith(void (*use_tick)()) { tick = use_tick; }

void TransferProgress(int64_t position) {
  if (position <= driver.furthest) return;
  driver.furthest = position;
  driver.watch_clock = &TransferClock();
  driver.progress_ms = driver.watch_clock->Milliseconds();
}

void TransferNextFile() { driver.furthest = -1; }

bool TransferCharReady() {
  if (!driver.queues->rx.empty()) return true;
  if (!ReadDue()) return false;
  Pump(true);
  return !driver.queues->rx.empty();
}

uint8_t TransferGetByte() {
  ReceiveQueue& rx = driver.queues->rx;
  if (rx.empty()) return 0;
  bool xon_due = false;
  uint8_t byte = rx.Take(xon_due);
  driver.arrivals.Taken(1);
  if (xon_due) TransferPutByte(kXon);
  return byte;
}

void TransferPutByte(uint8_t byte) {
  if (driver.stopped) return;  // the peer has had the cancel sequence
  ByteRing& tx = driver.queues->tx;
  if (tx.full() && !MakeRoom()) return;  // the transfer has stopped, or the peer has gone
  tx.Put(byte);
}

void TransferPurgeInput() {
  while (TransferCarrier() && TransferCharReady()) TransferGetByte();
}

void TransferLeaveUnread(std::optional<uint8_t> first) {
  driver.leave_unread = true;
  driver.unread_first = first;
}

void TransferPurgeOutput() {
  driver.queues->tx.Clear();
  if (driver.line) driver.line->PurgeOutput();
}

void TransferSendBreak() {
  platform::Line* line = driver.line;
  if (!line || !line->IsSerialDevice()) return;
  FlushToLine(*line, driver.queues->tx);  // the break comes after what was queued
  line->SendBreak();
}

bool TransferWaitByte(int ms) {
  ReceiveQueue& rx = driver.queues->rx;
  PumpUntil(ms, [&rx] { return !rx.empty() || !driver.carrier; });
  return !rx.empty();
}

void TransferPause(int ms) {
  PumpUntil(ms, [] { return !driver.carrier || driver.stopped; });
}

void TransferAwaitPeer(int ms) {
  platform::Clock& clock = TransferClock();
  const int64_t start = clock.Milliseconds();
  int64_t quiet_since = -1;  // the output had gone and nothing had come
  for (;;) {
    Pump(true);
    if (!driver.line || !driver.carrier) return;
    const Queues& q = *driver.queues;
    // Gone from the queues and from the line (telnet may hold encoded output).
    const bool sent = q.tx.empty() && !q.rx.xoff_pending() && !driver.line->OutputPending();
    if (sent && !q.rx.empty()) return;
    const int64_t now = clock.Milliseconds();
    int64_t left = ms - (now - start);
    if (sent && !driver.line->IsSerialDevice() && !read_as_serial) {
      if (quiet_since < 0) quiet_since = now;
      left = std::min(left, kSettleMs - (now - quiet_since));
    }
    if (left <= 0) return;
    SleepPumping(clock, left);
  }
}

// The quiet of a link ends a wait on any link but a serial device, whose
// modem may still hold what the device has sent.
bool QuietCounts() { return !driver.line->IsSerialDevice() && !read_as_serial; }

// A socket's or a pipe's queue empties as the peer's program reads it; a
// terminal's says nothing of that.
bool QueueTellsDelivery() {
  const platform::LineKind kind = driver.line->kind();
  return !read_as_serial && (kind == platform::LineKind::kSocket || kind == platform::LineKind::kPipe);
}

// The carrier and a pseudo-terminal's mode asked for now, not at the next
// look: waits for the peer's program to end look at them every turn.
void LookAtLineNow() {
  if (driver.line) driver.carrier = driver.line->CarrierNow() && !driver.stopped;
}

// The mode changes the line has seen so far, its mode looked at now: the
// peer's program, still running, holds the mode it set as it started.
uint64_t ModeChangesNow() {
  LookAtLineNow();
  return driver.line ? driver.line->mode_changes() : 0;
}

// The program on a pseudo-terminal's master side has set the line's mode
// since `modes` was counted: lrzsz's programs give it back as they end.
bool PeerProgramEnded(uint64_t modes) { return driver.line->mode_changes() != modes; }

// How long a wait sleeps at most before it looks at the line again: the
// kernel's queue and a pseudo-terminal's mode wake no descriptor.
constexpr int64_t kLookAgainMs = 1;

bool TransferAwaitAnswer(int ms, int quiet_ms) {
  platform::Clock& clock = TransferClock();
  const int64_t start = clock.Milliseconds();
  const uint64_t modes = ModeChangesNow();
  int64_t quiet_since = -1;  // all had reached the peer and nothing had come
  for (;;) {
    Pump(true);
    if (!driver.queues->rx.empty()) return true;
    LookAtLineNow();
    if (!driver.line || !driver.carrier) return false;
    if (PeerProgramEnded(modes)) {
      Pump(true);  // what it sent just before it set the mode
      return !driver.queues->rx.empty();
    }
    const int64_t now = clock.Milliseconds();
    int64_t left = ms - (now - start);
    if (QuietCounts()) {
      if (quiet_since < 0 && !TransferOutputInFlight()) quiet_since = now;
      left = std::min(left, quiet_since < 0 ? kOutputStepMs : quiet_ms - (now - quiet_since));
      left = std::min(left, kLookAgainMs);
    }
    if (left <= 0) return false;
    SleepPumping(clock, left);
  }
}

void TransferAwaitDelivery(int ms) {
  platform::Clock& clock = TransferClock();
  const int64_t start = clock.Milliseconds();
  const uint64_t modes = ModeChangesNow();
  int64_t quiet_since = -1;  // written out, and nothing had come
  for (;;) {
    Pump(true);
    LookAtLineNow();
    if (!driver.line || !driver.carrier || !driver.queues->rx.empty()) return;
    if (PeerProgramEnded(modes)) return;
    if (QueueTellsDelivery() && !TransferOutputInFlight()) return;
    const int64_t now = clock.Milliseconds();
    int64_t left = ms - (now - start);
    if (QuietCounts()) {
      // Where the queue tells nothing, a quiet line after the last write ends it.
      const Queues& q = *driver.queues;
      const bool written = q.tx.empty() && !q.rx.xoff_pending() && !driver.line->OutputPending();
      if (!QueueTellsDelivery() && written && quiet_since < 0) quiet_since = now;
      if (quiet_since >= 0) left = std::min(left, kSettleMs - (now - quiet_since));
      left = std::min(left, kLookAgainMs);
    }
    if (left <= 0) return;
    SleepPumping(clock, left);
  }
}

std::span<const uint8_t> TransferInputRun() { return driver.queues->rx.HeldRuns().first; }

void TransferInputTaken(size_t n) {
  bool xon_due = false;
  driver.queues->rx.Taken(n, xon_due);
  driver.arrivals.Taken(n);
  if (xon_due) TransferPutByte(kXon);
}

int64_t TransferTakenArrivedMs() {
  return driver.arrivals.LastTakenMs(TransferClock().Milliseconds());
}

std::span<uint8_t> TransferOutputRoom() {
  if (driver.stopped) return {};  // bytes go through TransferPutByte, which drops them
  return driver.queues->tx.FreeRuns().first;
}

void TransferOutputAdded(size_t n) { driver.queues->tx.Added(n); }

uint64_t TransferBytesWritten() { return driver.written; }

uint64_t TransferNextByteMark() { return driver.written + driver.queues->tx.count(); }

bool TransferOutputInFlight() {
  const platform::Line* line = driver.line;
  if (!line || !driver.carrier) return false;
  return !driver.queues->tx.empty() || line->OutputPending() || line->OutputInKernel() > 0;
}

std::optional<size_t> TransferOutputQueued() {
  const platform::Line* line = driver.line;
  if (!line || !driver.carrier) return 0;
  if (!line->KernelHoldsOnlyAQueue()) return std::nullopt;
  return driver.queues->tx.count() + line->OutputInKernel();
}

ReceiveQueue TransferReceiveQueueFor(platform::LineKind kind) {
  return std::move(QueuesFor(kind)->rx);
}

void TransferReadAsSerial(bool on) {
  read_as_serial = on;
  if (driver.line) {  // the open transfer's queues take the shape too
    driver.owned = QueuesFor(KindOf(*driver.line));
    driver.queues = driver.owned.get();
    driver.arrivals = {};
  }
}

}  // namespace kiv::zmodem
