// The Zmodem sender. One call sends one file: the start string and ZRQINIT
// wake the caller's receiver (for a batch's first file; the next ones are
// offered at once), its ZRINIT tells the buffer length and whether
// it checks CRC-32, ZFILE offers the file (with no management option, so
// that the receiver's own rule decides what becomes of a file of that name
// it holds already: skip it, rename, overwrite or resume), and the data
// streams from the position the receiver names in ZDATA frames of
// ZCRCG subpackets, ending with ZCRCE and ZEOF.
//
// The subpacket length adapts to the line: after a fault it is the length
// that costs least for the run the data makes between faults (see
// BlockSizer), never below 32 bytes, and it grows back as the data runs on
// without one. A receiver repeats its ZRPOS while the stale stream drains;
// a repeat that comes before the data sent again can have reached it is let
// pass, so that one fault costs one purge and counts as one. No more is
// kept queued in front of the line than it needs to stay busy, as all that
// is queued when a ZRPOS comes goes for nothing (see OutputAhead). A
// receiver with a limited buffer is sent no more than its buffer holds
// beyond the position it last acknowledged: ZCRCQ subpackets ask for its
// ZACK without stopping, so that while it answers the data keeps coming
// (see Window). One without a limit is asked the same way a few times a
// second, so that the status window shows how far it has really got.
#include "zmodem/sender.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "platform/ascii_case.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "zmodem/crc.h"
#include "zmodem/framing.h"
#include "zmodem/output_ahead.h"
#include "zmodem/phase_machine.h"
#include "zmodem/status_window.h"
#include "zmodem/transfer_driver.h"
#include "zmodem/transfer_file.h"
#include "zmodem/transfer_services.h"
#include "zmodem/transfer_session.h"
#include "zmodem/zmodem_state.h"

namespace kiv::zmodem {

namespace {

constexpr char kBanner[] = "KWR [Zmodem] 2.1\xE1";
constexpr int kFailurePauseMs = 2000;
constexpr int kEndPauseMs = 500;      // at most, after "OO", before the line is handed back
constexpr int kRefreshStepMs = 200;   // the status window's draw interval
constexpr int kInitHeaderLimit = 10;  // headers read while waiting for ZRINIT
constexpr int kSyncTimeouts = 7;      // time-outs tolerated while waiting for the receiver
constexpr int kStalledRequests = 10;  // ZRPOS in a row, none further on, before we give up
constexpr int kMinBlock = 32;
constexpr int kMaxBlock = kTxBufferSize;  // what we send never exceeds 1 KiB
constexpr int kCrcBlock = 1024;           // FileCrc32 reads the file in blocks of this size
constexpr int kTenthMs = 100;
// The longest pause inside one answer of the receiver (see ReceiveAnswer).
constexpr int16_t kAnswerGapTenths = 10;
// The silence after ZEOF, with nothing of ours still on its way, that sends
// the data again from a request let pass, or else the ZEOF again (so many
// times, then the receiver is waited for).
constexpr int kEofQuietTenths = 20;
constexpr int kEofQuickRepeats = 3;

// The time-out for each byte: the time 6 KiB take at the line speed (ten bits
// a byte), at least 10 seconds (25.6 s at 2400 bps).
constexpr int32_t kTimeoutBitTenths = 614400;
constexpr int16_t kMinTimeoutTenths = 100;

// How one file's offer and data phase ended.
enum class FileOutcome { kDone, kSkipped, kFailed };

// The receiver's answer while we wait for it in the data phase: it moved us
// (the file is at the asked position), skipped or took the file, acknowledged,
// its answer arrived damaged (asked for again by the caller, each its own
// way), or it is gone.
enum class SyncAnswer { kRepositioned, kSkipped, kReceiverInit, kAck, kDamaged, kFailed };

SyncAnswer SenderGetSync(TransferFile& file, std::optional<ZResult> read = std::nullopt);
std::optional<SyncAnswer> SyncFrame(TransferFile& file, uint8_t type);
bool NextHeaderWaiting();

// Pauses with the status window drawn, so the message before it is seen.
// Without an open port the transfer clock serves alone.
void PauseShowing(int ms, bool port_open) {
  for (int left = ms; left > 0; left -= kRefreshStepMs) {
    int step = std::min(left, kRefreshStepMs);
    if (port_open) {
      TransferPause(step);
    } else {
      TransferClock().Sleep(step);
    }
    StatusRefresh();
  }
}

// The bytes that end the receiver's hex headers (CR, LF, XON) and flow
// control, with or without parity: a header hit on the line can leave them
// behind, and they never begin an answer.
bool IsLineEnd(uint8_t b) {
  b &= 0x7F;
  return b == kCR || b == kLF || b == kXON || b == kXOFF;
}

void DropLineEnds() {
  for (;;) {
    std::span<const uint8_t> waiting = TransferInputRun();
    if (waiting.empty() || !IsLineEnd(waiting.front())) return;
    TransferGetByte();
  }
}

enum class Awaited { kLine, kKey, kTimeout, kNoCarrier };

// Which tenths of a wait count towards its end: all of them, or only those
// in which nothing of ours was still on its way to the receiver (which
// cannot answer what has not reached it, however long a line's buffers hold
// it).
enum class Counted { kAll, kDrained };

// Waits up to tenths_left tenths of a second for the receiver to begin an
// answer, or for a key on the local keyboard (the header search looks for
// ESC); counts the time used down.
Awaited AwaitAnswer(int& tenths_left, Counted counted = Counted::kAll) {
  for (;;) {
    if (!TransferCarrier()) return Awaited::kNoCarrier;
    DropLineEnds();
    if (TransferCharReady()) return Awaited::kLine;
    if (TransferConsole().KeyWaiting()) return Awaited::kKey;
    const bool counts = counted == Counted::kAll || !TransferOutputInFlight();
    if (counts && tenths_left-- <= 0) return Awaited::kTimeout;
    TransferWaitByte(kTenthMs);
  }
}

// The receiver's answer to what we sent. Waiting for it to begin takes up
// to RxTimeout; once it has begun, it comes in one go. A header whose start
// or kind byte was hit reads as line noise, and the search would then sit
// out the whole time-out while the receiver, its answer sent, waits for us:
// so a second of silence inside the answer ends the search, and the answer
// counts as damaged (ZResultError), which each caller answers promptly.
ZResult ReceiveAnswer() {
  ZmodemState& z = Zm();
  const int16_t timeout = z.RxTimeout;
  int tenths_left = std::max<int>(timeout, 1);
  for (;;) {
    const Awaited awaited = AwaitAnswer(tenths_left);
    if (awaited == Awaited::kTimeout) return ZResultTimeout;
    if (awaited == Awaited::kNoCarrier) return ZResultNoCarrier;
    z.RxTimeout = std::min(timeout, kAnswerGapTenths);
    const ZResult c = ZReceiveHeader(z.RxHeader);
    z.RxTimeout = timeout;
    if (c != ZResultTimeout) return c;
    if (awaited == Awaited::kLine) {
      CountError();
      return ZResultError;
    }
    // A key other than ESC, and nothing from the line during the search.
    tenths_left -= kAnswerGapTenths;
  }
}

ZResult ReceiveHeaderShown() {
  StatusRefresh();  // the receiver is about to be waited for
  const ZResult c = ReceiveAnswer();
  StatusFrame(c);
  return c;
}

int16_t TimeoutFor(int32_t speed) {
  int32_t tenths = speed > 0 ? kTimeoutBitTenths / speed : kMinTimeoutTenths;
  return static_cast<int16_t>(std::clamp<int32_t>(tenths, kMinTimeoutTenths, INT16_MAX));
}

// The receiver's buffer length is an unsigned 16-bit count; 0 means no limit.
int BufferLength() { return static_cast<uint16_t>(Zm().RxBufferLength); }

// The largest subpacket for the line speed: 256 bytes per 300 bps, 128 below
// 300 bps, at most 1 KiB and at most the receiver's buffer.
int MaxBlockFor(int32_t speed) {
  int64_t block = speed < 300 ? 128 : int64_t{speed / 300} * 256;
  block = std::min<int64_t>(block, kMaxBlock);
  const int buffer = BufferLength();
  if (buffer > 0 && buffer < block) block = buffer;
  return static_cast<int>(block);
}

// The ZFILE subpacket: name, NUL, size in decimal, a blank and the date in
// octal, letters in lower case, and a closing NUL. Only that much is sent:
// receivers read the two NUL-ended texts, and zeros up to 1 KiB would cost a
// slow line a tenth of a second per file.
void BuildFileOffer() {
  ZmodemState& z = Zm();
  std::string text = z.FileName;
  text += '\0';
  text += std::to_string(z.FileSize) + ' ' + FileDateToOctal(z.FileDate);
  z.TxBuffer.fill(0);
  const size_t n = std::min(text.size(), z.TxBuffer.size() - 1);
  for (size_t i = 0; i < n; ++i) {
    z.TxBuffer[i] = static_cast<uint8_t>(platform::LowerAscii(text[i]));
  }
  z.OfferLength = static_cast<uint16_t>(n + 1);
}

bool IsTroubleByte(ZResult c) { return c == ZByte(kCAN) || c == ZByte(kZPAD); }

// The subpacket length of the data phase. Until the line has shown a fault
// it is the longest the line takes. After one it is the length that costs
// least for the run the data makes between faults (D, in bytes): each
// subpacket costs its end and its check (o bytes), and a fault loses the
// part of the subpacket it hits that had come before it, half of one on
// average, so o / B + B / 2D a byte is least at B = sqrt(2 o D). D is the
// mean of the last runs (from where we went back to where the receiver next
// asked), or the run since the last fault once that is longer, so that the
// length grows back on a line that has become clean.
class BlockSizer {
 public:
  BlockSizer(int max, int overhead, uint32_t start)
      : max_(max), overhead_(overhead), resumed_at_(start) {}

  int max() const { return max_; }
  // The length of the subpacket that starts at position.
  int Length(uint32_t position) const {
    if (mean_run_ < 0) return max_;
    const double run = std::max(mean_run_, static_cast<double>(position) - resumed_at_);
    const int best = static_cast<int>(std::sqrt(2.0 * overhead_ * run));
    return std::clamp(best / kMinBlock * kMinBlock, kMinBlock, max_);
  }
  // A fault: the receiver asked for the data again from position.
  void Repositioned(uint32_t position) {
    const double run = std::max(0.0, static_cast<double>(position) - resumed_at_);
    mean_run_ = mean_run_ < 0 ? run : (3 * mean_run_ + run) / 4;
    resumed_at_ = position;
  }

 private:
  int max_;
  int overhead_;
  double resumed_at_;
  double mean_run_ = -1;  // no fault yet
};

// A subpacket's cost beyond its data: ZDLE, the end and the check.
int SubpacketOverhead() { return 2 + (Zm().UseCrc32 ? 4 : 2); }

// The states of the data phase, in the order of kDataPhaseStates.
enum class Step { kDataHeader, kEndOfFile, kSync, kDrain, kDone };

using Outcome = Transition<Step, FileOutcome>;

Outcome Finished(FileOutcome result) { return {Step::kDone, result}; }

// Where the line stands after the last ZRPOS we answered, to tell the
// receiver's repeats of it from a new request. The data sent beyond the
// position before we went back is still on its way to the receiver, which
// reads it as stale and may ask again for every stretch of it; until as
// many bytes have gone out since, our data from the position cannot have
// reached it.
class Repositions {
 public:
  // A subpacket from position is about to be queued.
  void Queued(uint32_t position) {
    if (sent_.size() == kMarksKept) sent_.pop_front();
    sent_.push_back({position, TransferNextByteMark()});
  }
  // We go back to position.
  void WentBack(uint32_t position) {
    const uint64_t written = TransferBytesWritten();
    uint64_t mark = written;
    for (auto it = sent_.rbegin(); it != sent_.rend(); ++it) {
      mark = it->mark;
      if (it->position <= position) break;
    }
    while (!sent_.empty() && sent_.back().position >= position) sent_.pop_back();
    position_ = position;
    written_then_ = written;
    stale_ = written > mark ? written - mark : 0;
    let_pass_ = false;
  }
  // True for a repeat, which is then let pass.
  bool IsRepeat(uint32_t position) {
    const bool repeat = position == position_ && TransferBytesWritten() - written_then_ < stale_;
    let_pass_ = let_pass_ || repeat;
    return repeat;
  }
  // At the end of the file: the position of a request let pass while the
  // stale data may still be on its way. It may have been the receiver's own,
  // asked again because what we sent from there was hit too; further on in
  // the file it would ask once more and be answered, but a receiver that
  // waits for that data takes the ZEOF for a stale one and says nothing
  // until its time-out. So the data goes again from there (a receiver that
  // has it asks for its own position at once).
  std::optional<uint32_t> LetPassNearTheEnd() const {
    if (!let_pass_ || position_ < 0 || TransferBytesWritten() - written_then_ >= stale_) {
      return std::nullopt;
    }
    return static_cast<uint32_t>(position_);
  }
  // The position of a request let pass since we last went back, however long
  // ago: what a receiver silent after our ZEOF may be waiting for.
  std::optional<uint32_t> LetPass() const {
    if (!let_pass_ || position_ < 0) return std::nullopt;
    return static_cast<uint32_t>(position_);
  }

 private:
  struct Mark {
    uint32_t position;
    uint64_t mark;
  };
  // 128 KiB of the smallest subpackets.
  static constexpr size_t kMarksKept = 4096;
  std::deque<Mark> sent_;
  int64_t position_ = -1;  // none yet
  uint64_t written_then_ = 0;
  uint64_t stale_ = 0;
  bool let_pass_ = false;
};

// The receiver's requests to go back, to tell a line that is merely bad
// (each request a little further on) from a receiver that never lets the
// data move on, which would keep us sending for ever.
class Progress {
 public:
  explicit Progress(uint32_t start) : furthest_(start) {}
  // A request for position that we act on; false once kStalledRequests in a
  // row have asked for no position beyond the furthest asked before.
  bool Asked(uint32_t position) {
    if (position > furthest_) {
      furthest_ = position;
      stalled_ = 0;
      return true;
    }
    return ++stalled_ < kStalledRequests;
  }

 private:
  uint32_t furthest_;
  int stalled_ = 0;
};

// ZACKs asked of a receiver without a buffer limit per second, at the rate
// it has confirmed so far.
constexpr uint64_t kAcksPerSecond = 4;

// The time one window takes on the line at speed (ten bits a byte), and a
// second more: what a receiver may take to acknowledge a ZCRCQ.
int16_t WindowWaitTenths(int size, int32_t speed) {
  const int64_t tenths = speed > 0 ? int64_t{size} * 100 / speed : kMinTimeoutTenths;
  return static_cast<int16_t>(std::min<int64_t>(tenths + kAnswerGapTenths, INT16_MAX));
}

// The window of a receiver that announced a buffer of size bytes (0: none,
// it takes a stream): the data sent beyond the last position it
// acknowledged stays within its buffer. A ZCRCQ every quarter of the buffer,
// and on the subpacket that fills it, asks for a ZACK without stopping, so
// that the acknowledgements come back while the data streams and the
// sender rarely waits. A frame stops with a ZCRCW only when the receiver
// leaves a full window unanswered; one that has answered no ZCRCQ is sent
// ZCRCW subpackets from then on and waited for at each, as it asks. A
// receiver that takes a stream is asked with a ZCRCQ kAcksPerSecond times a
// second at the rate it has confirmed; until it has confirmed anything, at
// its first subpacket and then at distances that double, so that a fast
// line is not flooded with ZACKs before its rate is known. Never on the
// subpacket that ends the file, where the ZEOF asks.
class Window {
 public:
  Window(int size, int32_t speed)
      : size_(size), step_(std::max(size / 4, 1)), wait_tenths_(WindowWaitTenths(size, speed)) {}

  bool limited() const { return size_ > 0; }
  // The receiver holds every byte before this: the frame's start, or the
  // last ZACK it sent while the frame streamed.
  uint32_t acked() const { return acked_; }
  // A ZDATA frame starts at position: the receiver has all before it.
  void Start(uint32_t position) {
    acked_ = position;
    ask_at_ = uint64_t{position} + step_;
  }
  // Its ZACK for position, of the data sent up to sent.
  void Acked(uint32_t position, uint32_t sent) {
    if (position <= acked_ || position > sent) return;
    acked_ = position;
    answered_ = true;
  }
  // n more bytes after sent stay within the buffer.
  bool Fits(uint32_t sent, int n) const {
    return size_ == 0 || uint64_t{sent} + static_cast<uint64_t>(n) - acked_ <= uint64_t(size_);
  }
  // The terminator of a whole subpacket whose data ends at end, when the
  // next one may be next bytes long.
  uint8_t EndFor(uint32_t end, int next) {
    if (size_ == 0) {
      if (end < ask_at_ || end >= Zm().FileSize) return kZCRCG;
      const uint64_t rate = StatusRate();
      ask_step_ = rate > 0 ? std::max<uint64_t>(rate / kAcksPerSecond, 1)
                           : std::max<uint64_t>(2 * ask_step_, static_cast<uint64_t>(next));
      ask_at_ = uint64_t{end} + ask_step_;
      return kZCRCQ;
    }
    const bool full = !Fits(end, next);
    if (stop_and_wait_) return full ? kZCRCW : kZCRCG;
    if (!full && end < ask_at_) return kZCRCG;
    ask_at_ = uint64_t{end} + step_;
    return kZCRCQ;
  }
  // A full window went unanswered.
  void Unanswered() { stop_and_wait_ = !answered_; }
  int16_t wait_tenths() const { return wait_tenths_; }

 private:
  int size_;
  int step_;
  int16_t wait_tenths_;
  uint32_t acked_ = 0;
  uint64_t ask_at_ = 0;
  uint64_t ask_step_ = 0;  // from one ZCRCQ to the next, for a receiver that takes a stream
  bool answered_ = false;
  bool stop_and_wait_ = false;
};

// What every state of the data phase works on.
struct DataPhase {
  TransferFile& file;
  BlockSizer sizer;
  OutputAhead ahead;
  Window window;
  Repositions repositions;
  Progress progress;
  std::optional<ZResult> answer;  // read while streaming, for Sync
};

// A ZACK in the data phase tells the status window how much of the file the
// receiver holds (a position past what we sent tells nothing).
void ShowAcknowledged() {
  const ZmodemState& z = Zm();
  if (z.RxPosition <= z.TxPosition) StatusPosition(z.RxPosition, TransferTakenArrivedMs());
}

// A request to go back that makes no progress for the kStalledRequests-th
// time in a row ends the file; the cancel sequence follows it.
bool StillMoving(DataPhase& phase) {
  if (phase.progress.Asked(Zm().TxPosition)) return true;
  StatusMessage("No progress");
  return false;
}

// What the receiver has sent, read in turn. Trouble (a CAN or the start of
// a header) is read as its answer: a ZACK moves the window and a repeat of
// the ZRPOS we answered last is let pass; other bytes are dropped. The first
// answer that is neither (or the carrier's loss), if one came.
std::optional<ZResult> AnswerToAct(DataPhase& phase) {
  ZmodemState& z = Zm();
  while (TransferCharReady()) {
    const ZResult c = ZReadByte(1);
    if (c == ZResultNoCarrier) return c;
    if (!IsTroubleByte(c)) continue;
    const int64_t asked_ms = TransferClock().Milliseconds();
    const ZResult answer = ReceiveHeaderShown();
    phase.ahead.Paused(TransferClock().Milliseconds() - asked_ms);
    // What follows either may be another header, read in turn.
    if (answer.IsFrame(kZACK)) {
      phase.window.Acked(z.RxPosition, z.TxPosition);
      ShowAcknowledged();
      continue;
    }
    if (answer.IsFrame(kZRPOS) && phase.repositions.IsRepeat(z.RxPosition)) continue;
    return answer;
  }
  return std::nullopt;
}

// Looks at what the receiver sent while we stream: the stream goes on after
// what is passed over; an answer to act on purges our output, ends the frame
// with an empty ZCRCE subpacket and goes to Sync with it.
Outcome CheckReceiverWhileStreaming(DataPhase& phase, Step otherwise) {
  const std::optional<ZResult> answer = AnswerToAct(phase);
  if (!answer) return {otherwise};
  if (*answer == ZResultNoCarrier) return Finished(FileOutcome::kFailed);
  StatusMessage("Trouble?");
  TransferPurgeOutput();
  ZSendData(nullptr, 0, kZCRCE);
  phase.answer = answer;
  return {Step::kSync};
}

// The receiver's window is full: waits for its ZACKs until a subpacket of
// block bytes fits again (kDataHeader), reading its other answers as while
// streaming. A full window left unanswered for its wait ends the frame with
// an empty ZCRCW, which asks for an answer, and goes to Sync.
Outcome AwaitWindow(DataPhase& phase, int block) {
  ZmodemState& z = Zm();
  int tenths_left = phase.window.wait_tenths();
  while (!phase.window.Fits(z.TxPosition, block)) {
    switch (AwaitAnswer(tenths_left)) {
      case Awaited::kNoCarrier:
        return Finished(FileOutcome::kFailed);
      case Awaited::kTimeout:
        phase.window.Unanswered();
        ZSendData(nullptr, 0, kZCRCW);
        return {Step::kSync};
      case Awaited::kKey:  // StreamFrame looks at it
        return {Step::kDataHeader};
      case Awaited::kLine: {
        const Outcome next = CheckReceiverWhileStreaming(phase, Step::kDataHeader);
        if (next.next != Step::kDataHeader) return next;
        break;
      }
    }
  }
  return {Step::kDataHeader};
}

// One ZDATA header and its subpackets, until the end of the file, a ZCRCW
// (the receiver is waited for), trouble, or a failure.
Outcome StreamFrame(DataPhase& phase) {
  BlockSizer& sizer = phase.sizer;
  ZmodemState& z = Zm();
  phase.window.Start(z.TxPosition);
  phase.ahead.Stopped();  // a frame follows a stop of the stream
  ZStoreHeader(z.TxPosition);
  ZSendBinaryHeader(kZDATA, z.TxHeader);
  StatusMessage("Sending data header");
  for (;;) {
    if (ZLocalEscape()) {
      StatusMessage("Aborted from keyboard");
      ZSendCancel();
      return Finished(FileOutcome::kFailed);
    }
    if (!TransferCarrier()) return Finished(FileOutcome::kFailed);
    const int block = sizer.Length(z.TxPosition);
    if (!phase.window.Fits(z.TxPosition, block)) {
      const int64_t waited_from_ms = TransferClock().Milliseconds();
      const Outcome waited = AwaitWindow(phase, block);
      phase.ahead.Paused(TransferClock().Milliseconds() - waited_from_ms);
      if (waited.next != Step::kDataHeader) return waited;
      continue;  // the keyboard and the carrier are looked at again
    }
    if (phase.ahead.Wait()) {
      const Outcome next = CheckReceiverWhileStreaming(phase, Step::kDataHeader);
      if (next.next != Step::kDataHeader) return next;
      continue;
    }
    int n = 0;
    if (!FileReadBlock(phase.file, z.TxBuffer.data(), block, n)) {
      StatusMessage("Error reading disk");
      ZSendCancel();
      return Finished(FileOutcome::kFailed);
    }
    // The subpacket that reaches the file's end ends the frame itself, as
    // sz's does: zmodem2, behind a slow line, fails on an empty ZCRCE
    // subpacket after a whole one.
    const uint64_t after = uint64_t{z.TxPosition} + static_cast<uint64_t>(n);
    const uint8_t end = n < block || after >= z.FileSize
                            ? kZCRCE
                            : phase.window.EndFor(static_cast<uint32_t>(after), sizer.max());
    phase.repositions.Queued(z.TxPosition);
    ZSendData(z.TxBuffer.data(), n, end);
    z.TxPosition += n;
    StatusSent(z.TxPosition);

    if (end == kZCRCW) return {Step::kSync};
    Outcome next =
        CheckReceiverWhileStreaming(phase, EndsFrame(end) ? Step::kEndOfFile : Step::kDataHeader);
    if (next.next != Step::kDataHeader) return next;
  }
}

// The receiver asked for the data again from our position after a fault:
// the subpacket length and what is kept queued follow the line.
void Fault(DataPhase& phase) {
  const uint32_t position = Zm().TxPosition;
  phase.sizer.Repositioned(position);
  phase.repositions.WentBack(position);
}

// The data goes again from asked, a request let pass.
Outcome GoBackTo(DataPhase& phase, uint32_t asked) {
  if (!FileSeekTo(phase.file, asked)) {
    StatusMessage("File seek error");
    return Finished(FileOutcome::kFailed);
  }
  Zm().TxPosition = asked;
  phase.repositions.WentBack(asked);
  return {Step::kDrain};
}

void SendEof() {
  ZmodemState& z = Zm();
  ZStoreHeader(z.TxPosition);
  StatusMessage("Sending EOF");
  ZSendBinaryHeader(kZEOF, z.TxHeader);
}

// One answer of the receiver's to our ZEOF, read in turn with whatever
// follows it left queued; nothing while the wait for the end goes on. A
// ZACK, for the end or for a subpacket before it, is passed over: it
// answers data, not the ZEOF, and a ZEOF sent for it would be one more than
// the file needs (after its ZRINIT the receiver takes it for an error). A
// damaged answer with nothing whole behind it was most likely the ZRINIT:
// the ZEOF goes again at once if all we sent has arrived.
std::optional<Outcome> AnswerToEof(DataPhase& phase) {
  const ZResult c = ReceiveHeaderShown();
  switch (c.got) {
    case Got::kFrame:
      break;
    case Got::kError:
      if (!NextHeaderWaiting() && !TransferOutputInFlight()) SendEof();
      return std::nullopt;
    case Got::kTimeout:  // a key other than ESC
      return std::nullopt;
    default:
      return Finished(FileOutcome::kFailed);  // a cancel, the carrier lost
  }
  const std::optional<SyncAnswer> answer = SyncFrame(phase.file, c.value);
  if (!answer) return std::nullopt;
  switch (*answer) {
    case SyncAnswer::kAck:  // the data still arriving: the window shows how far
      ShowAcknowledged();
      return std::nullopt;
    case SyncAnswer::kReceiverInit:
      return Finished(FileOutcome::kDone);
    case SyncAnswer::kSkipped:
      return Finished(FileOutcome::kSkipped);
    case SyncAnswer::kRepositioned:
      if (!StillMoving(phase)) return Finished(FileOutcome::kFailed);
      Fault(phase);
      return Outcome{Step::kDrain};
    case SyncAnswer::kDamaged:
    case SyncAnswer::kFailed:
      break;
  }
  return Finished(FileOutcome::kFailed);
}

// ZEOF, once per file unless the receiver stays silent: for kEofQuietTenths
// counted only while nothing of ours is on its way to it. A receiver that
// has the whole file answers at once; until the last of the data has
// arrived it cannot, however long that takes (a socket's buffers may hold
// many seconds of a slow line). One that got the ZEOF damaged waits for its
// own time-out; so does one still waiting for data from a request we let
// pass (it ignores a ZEOF from elsewhere) when the file ended too soon after
// that request for it to ask again. After the quick repeats the receiver is
// waited for, its own time-out at a time, kSyncTimeouts times.
Outcome EndOfFile(DataPhase& phase) {
  if (const std::optional<uint32_t> asked = phase.repositions.LetPassNearTheEnd()) {
    return GoBackTo(phase, *asked);
  }
  SendEof();
  int quick_repeats = kEofQuickRepeats;
  int timeouts_left = kSyncTimeouts;
  for (;;) {
    int quiet = quick_repeats > 0 ? kEofQuietTenths : Zm().RxTimeout;
    switch (AwaitAnswer(quiet, Counted::kDrained)) {
      case Awaited::kNoCarrier:
        return Finished(FileOutcome::kFailed);
      case Awaited::kTimeout:
        if (quick_repeats > 0) {
          --quick_repeats;
          if (const std::optional<uint32_t> asked = phase.repositions.LetPass()) {
            return GoBackTo(phase, *asked);
          }
          // Silent still: it may wait for data it asked for in a request that
          // never reached us whole. Data from where it certainly is makes a
          // receiver that holds more ask for its own position.
          if (quick_repeats == 0 && phase.window.acked() < Zm().TxPosition) {
            return GoBackTo(phase, phase.window.acked());
          }
          SendEof();
        } else if (--timeouts_left < 0) {
          return Finished(FileOutcome::kFailed);
        }
        continue;
      case Awaited::kLine:
      case Awaited::kKey:
        break;
    }
    if (const std::optional<Outcome> next = AnswerToEof(phase)) return *next;
  }
}

Outcome Sync(DataPhase& phase) {
  const std::optional<ZResult> read = phase.answer;
  phase.answer.reset();
  switch (SenderGetSync(phase.file, read)) {
    case SyncAnswer::kSkipped:
      return Finished(FileOutcome::kSkipped);
    case SyncAnswer::kReceiverInit:
      return Finished(FileOutcome::kDone);
    case SyncAnswer::kAck:
    // The answer was lost (most likely a ZRPOS): a new data header from our
    // position makes a receiver that wants another one ask again at once.
    // (A ZNAK is not repeated by a receiver that waits for data.)
    case SyncAnswer::kDamaged:
      return {Step::kDrain};
    case SyncAnswer::kRepositioned:
      CountError();
      if (!StillMoving(phase)) return Finished(FileOutcome::kFailed);
      Fault(phase);
      return {Step::kDrain};
    case SyncAnswer::kFailed:
      return Finished(FileOutcome::kFailed);
  }
  return Finished(FileOutcome::kFailed);
}

// Before a data header (at the start of the data phase and after each
// answer): what the receiver sent meanwhile is read as while streaming, so
// that a ZACK or a repeat of the ZRPOS we answered is passed over and any
// other answer is answered, none purged. Noise, such as the XON after a hex
// header hit on the line, is dropped: it must not send us to wait for a
// header that never comes.
Outcome Drain(DataPhase& phase) {
  const std::optional<ZResult> answer = AnswerToAct(phase);
  if (!answer) return {Step::kDataHeader};
  if (*answer == ZResultNoCarrier) return Finished(FileOutcome::kFailed);
  phase.answer = answer;
  return {Step::kSync};
}

constexpr std::array<StateFunction<DataPhase, Step, FileOutcome>, 4> kDataPhaseStates = {
    StreamFrame, EndOfFile, Sync, Drain};

// --- The internal operations ---------------------------------------------------

// The CRC-32 register over the whole file, not complemented, for a receiver
// that asks with ZCRC whether its partial file is ours.
uint32_t FileCrc32(TransferFile& file) {
  std::array<uint8_t, kCrcBlock> block;
  uint32_t crc = kCrc32Initial;
  FileSeekTo(file, 0);
  for (;;) {
    int n = 0;
    bool ok = FileReadBlock(file, block.data(), kCrcBlock, n);
    for (int i = 0; i < n; ++i) crc = Crc32Update(block[i], crc);
    if (!ok || n < kCrcBlock) break;
  }
  FileSeekTo(file, 0);
  return crc;
}

// Answers a header of the receiver's other than ZRINIT while we wait for
// ZRINIT.
void AnswerBeforeReceiverInit(uint8_t type) {
  ZmodemState& z = Zm();
  switch (type) {
    case kZCHALLENGE:
      ZStoreHeader(z.RxPosition);
      ZSendHexHeader(kZACK, z.TxHeader);
      return;
    case kZCOMMAND:
      ZStoreHeader(0);
      ZSendHexHeader(kZRQINIT, z.TxHeader);
      return;
    case kZRQINIT:
      if (z.RxHeader[kZF0] == kZCOMMAND) return;
      break;
    default:
      break;
  }
  ZSendHexHeader(kZNAK, z.TxHeader);
}

// What the receiver's ZRINIT tells: its buffer and the checks and escapes
// it wants.
void TakeReceiverInit(const ZHeader& header) {
  ZmodemState& z = Zm();
  z.RxBufferLength = static_cast<int16_t>(header[kZP0] | header[kZP1] << 8);
  z.UseCrc32 = (header[kZF0] & kCANFC32) != 0;
  // A receiver that drops raw control bytes (rz -e) gets them escaped,
  // and so does every receiver on a link that drops them.
  z.EscapeControls = (header[kZF0] & kESCCTL) != 0 || TransferControlsEscaped();
  StatusBlockCheck(z.UseCrc32);
}

// The receiver's ZRINIT, once it has come.
std::optional<ZHeader> SenderGetReceiverInit() {
  ZmodemState& z = Zm();
  StatusMessage("Getting info.");
  for (int i = 0; i < kInitHeaderLimit; ++i) {
    const ZResult c = ReceiveHeaderShown();
    if (c.IsFrame(kZRINIT)) return z.RxHeader;
    switch (c.got) {
      case Got::kCancel:
      case Got::kNoCarrier:
      case Got::kTimeout:
        return std::nullopt;
      case Got::kFrame:
        AnswerBeforeReceiverInit(c.value);
        break;
      default:
        ZSendHexHeader(kZNAK, z.TxHeader);
        break;
    }
  }
  return std::nullopt;
}

// The start of a session: the start string and ZRQINIT wake the receiver,
// which answers with its ZRINIT.
std::optional<ZHeader> StartSession() {
  ZmodemState& z = Zm();
  static constexpr uint8_t kStartString[] = {'r', 'z', kCR, 0};
  std::copy(std::begin(kStartString), std::end(kStartString), z.AttnString.begin());
  ZSendString(z.AttnString);
  z.AttnString[0] = 0;
  z.TxHeader = {0, 0, 0, 0};
  StatusMessage("Sending ZRQINIT");
  ZSendHexHeader(kZRQINIT, z.TxHeader);
  return SenderGetReceiverInit();
}

// The receiver asked for the data from position: the file and our position
// go there, and the status window says why. False when the file cannot seek.
bool SendFrom(TransferFile& file, uint32_t position, const char* why) {
  if (!FileSeekTo(file, position)) return false;
  StatusMessage(why);
  StatusPosition(position);
  Zm().TxPosition = position;
  return true;
}

// What SenderGetSync makes of one frame of the receiver's; nothing when it
// waits on.
std::optional<SyncAnswer> SyncFrame(TransferFile& file, uint8_t type) {
  ZmodemState& z = Zm();
  switch (type) {
    case kZABORT:
    case kZFIN:
      return SyncAnswer::kFailed;
    case kZRPOS:
      if (!SendFrom(file, z.RxPosition, "Repositioning...")) {
        StatusMessage("File seek error");
        return SyncAnswer::kFailed;
      }
      return SyncAnswer::kRepositioned;
    case kZSKIP:
      return SyncAnswer::kSkipped;
    case kZRINIT:
      return SyncAnswer::kReceiverInit;
    case kZACK:
      return SyncAnswer::kAck;
    default:
      StatusMessage("I dunno what happened!");
      ZSendBinaryHeader(kZNAK, z.TxHeader);
      return std::nullopt;
  }
}

// After a damaged header: drops what is left of it up to the start of the
// next header (or a CAN); true when one is waiting. A receiver sends its
// ZRPOS again for every stretch of stale data, so a copy hit on the line is
// often followed by a whole one, which must be read, not purged: answered
// with ZEOF or data from the wrong place, such a receiver waits silently.
bool NextHeaderWaiting() {
  while (TransferCharReady()) {
    std::span<const uint8_t> waiting = TransferInputRun();
    if (!waiting.empty() && IsTroubleByte(ZByte(waiting.front()))) return true;
    TransferGetByte();
  }
  return false;
}

// The receiver's answer, beginning with the header read when given. What
// follows it stays queued: an answer already on its way behind this one
// (its ZRINIT behind a ZACK, another ZRPOS) is read in turn, never purged.
SyncAnswer SenderGetSync(TransferFile& file, std::optional<ZResult> read) {
  int timeouts_left = kSyncTimeouts;
  for (;;) {
    const ZResult c = read ? *read : ReceiveHeaderShown();
    read.reset();
    if (c.IsFrame(kZACK)) ShowAcknowledged();
    if (c.got == Got::kError && NextHeaderWaiting()) continue;
    switch (c.got) {
      case Got::kTimeout:
        if (--timeouts_left < 0) return SyncAnswer::kFailed;
        break;
      case Got::kFrame:
        if (std::optional<SyncAnswer> answer = SyncFrame(file, c.value)) return *answer;
        break;
      case Got::kError:  // nothing whole followed it
        return SyncAnswer::kDamaged;
      default:
        return SyncAnswer::kFailed;  // a cancel, the carrier lost
    }
  }
}

FileOutcome SenderSendFileData(TransferFile& file) {
  ZmodemState& z = Zm();
  StatusMessage("Sending file...");
  DataPhase phase{file,
                  BlockSizer(MaxBlockFor(z.ConnectSpeed), SubpacketOverhead(), z.TxPosition),
                  OutputAhead(MaxBlockFor(z.ConnectSpeed)),
                  Window(BufferLength(), z.ConnectSpeed),
                  {},
                  Progress(z.TxPosition),
                  std::nullopt};
  return RunPhase(phase, Outcome{Step::kDrain}, kDataPhaseStates);
}

// What SenderSendFile does after one header of the receiver's while its
// offer stands: read the next, offer again, start the data phase (the file
// positioned where the receiver asked) or end the file.
enum class OfferAnswer { kRead, kOfferAgain, kStart, kSkipped, kFailed };

OfferAnswer AnswerOfferFrame(TransferFile& file, uint8_t type, int& zrinits) {
  ZmodemState& z = Zm();
  switch (type) {
    case kZRINIT:
      // The first may be rz's second greeting (its answer to our ZRQINIT),
      // sent before it saw the offer; another one says the offer did not
      // arrive.
      return ++zrinits > 1 ? OfferAnswer::kOfferAgain : OfferAnswer::kRead;
    case kZRPOS:
      if (!SendFrom(file, z.RxPosition, "Setting start position")) {
        StatusMessage("File positioning error");
        ZSendHexHeader(kZFERR, z.TxHeader);
        return OfferAnswer::kFailed;
      }
      return OfferAnswer::kStart;
    case kZSKIP:
      return OfferAnswer::kSkipped;
    case kZCRC:
      ZStoreHeader(FileCrc32(file));
      ZSendHexHeader(kZCRC, z.TxHeader);
      return OfferAnswer::kOfferAgain;
    case kZFIN:
    case kZABORT:
      return OfferAnswer::kFailed;
    default:
      return OfferAnswer::kOfferAgain;
  }
}

OfferAnswer AnswerOffer(TransferFile& file, ZResult c, int& zrinits) {
  switch (c.got) {
    case Got::kFrame:
      return AnswerOfferFrame(file, c.value, zrinits);
    case Got::kCancel:
    case Got::kNoCarrier:
    case Got::kTimeout:
      return OfferAnswer::kFailed;
    default:
      return OfferAnswer::kOfferAgain;  // a damaged header
  }
}

// Offers the file (ZFILE) until the receiver names a start position, declines
// the file or the offer fails; then the data phase. The header asks for
// nothing (ZF0..ZF3 all 0): a receiver set to resume still does, and one that
// holds an unrelated file of the name keeps it as its own settings say.
FileOutcome SenderSendFile(TransferFile& file) {
  ZmodemState& z = Zm();
  z.ErrorCount = 0;
  for (;;) {
    if (ZLocalEscape()) {
      ZSendCancel();
      StatusMessage("Aborted from keyboard");
      return FileOutcome::kFailed;
    }
    if (!TransferCarrier()) {
      StatusMessage("Lost carrier");
      return FileOutcome::kFailed;
    }
    z.TxHeader = {0, 0, 0, 0};
    ZSendBinaryHeader(kZFILE, z.TxHeader);
    ZSendData(z.TxBuffer.data(), z.OfferLength, kZCRCW);

    int zrinits = 0;
    OfferAnswer answer = OfferAnswer::kRead;
    while (answer == OfferAnswer::kRead) answer = AnswerOffer(file, ReceiveHeaderShown(), zrinits);
    switch (answer) {
      case OfferAnswer::kStart:
        return SenderSendFileData(file);
      case OfferAnswer::kSkipped:
        return FileOutcome::kSkipped;
      case OfferAnswer::kFailed:
        return FileOutcome::kFailed;
      case OfferAnswer::kRead:
      case OfferAnswer::kOfferAgain:
        break;
    }
  }
}

// ZFIN until the receiver answers with its own, then "OO". A ZFIN hit on
// the line goes unanswered (rz waits out its own time-out, 10 s, before it
// speaks again), so, as ZEOF, it goes again after kEofQuietTenths of
// silence counted while nothing of ours is on its way, kEofQuickRepeats
// times at most; then the receiver is waited for.
void SenderFinish() {
  ZmodemState& z = Zm();
  int quick_repeats = kEofQuickRepeats;
  for (;;) {
    ZStoreHeader(z.TxPosition);
    ZSendBinaryHeader(kZFIN, z.TxHeader);
    if (quick_repeats > 0) {
      int quiet = kEofQuietTenths;
      const Awaited awaited = AwaitAnswer(quiet, Counted::kDrained);
      if (awaited == Awaited::kNoCarrier) return;
      if (awaited == Awaited::kTimeout) {
        --quick_repeats;
        continue;
      }
    }
    const ZResult c = ReceiveHeaderShown();
    if (c.IsFrame(kZFIN)) {
      // What is left of the receiver's ZFIN must not pass for its answer to
      // "OO", which is its hang-up or silence.
      TransferPurgeInput();
      TransferPutByte('O');
      TransferPutByte('O');
      // Nothing answers "OO": the line goes back to the door once it has
      // reached the receiver, so that the door's next bytes follow it, and
      // what comes meanwhile is the caller typing as their program ends.
      TransferAwaitDelivery(kEndPauseMs);
      TransferPurgeOutput();
      TransferLeaveUnread();
      return;
    }
    if (c.IsFrame(kZFERR) || c == ZResultCancel || c == ZResultNoCarrier || c == ZResultTimeout) {
      return;
    }
  }
}

}  // namespace

// --- The entry -------------------------------------------------------------------

SendResult ZmodemSendFile(const std::string& file_name, bool last_file, int16_t port,
                          int32_t connect_bps) {
  ZmodemState& z = Zm();
  z.ErrorCount = 0;
  z.ConnectSpeed = connect_bps;
  z.PortNumber = port;
  // The receiver's ZRINIT when this file goes on a batch's open session.
  const std::optional<ZHeader> batch = std::exchange(z.BatchReceiverInit, std::nullopt);
  TransferSession session(kBanner);
  StatusActivity("download");
  if (batch) TakeReceiverInit(*batch);  // whatever goes out goes with its checks

  if (!session.TakePort(port)) {
    StatusMessage("Unable to open port");
    PauseShowing(kFailurePauseMs, false);
    return SendResult::kNotStarted;
  }
  if (!TransferCarrier()) {
    StatusMessage("Lost carrier");
    PauseShowing(kFailurePauseMs, true);
    return SendResult::kNotStarted;
  }

  FoundFile found;
  if (!FileFindInfo(file_name, found)) {
    StatusMessage("Unable to find/open file");
    PauseShowing(kFailurePauseMs, true);
    if (!last_file) {
      z.BatchReceiverInit = batch;  // the batch goes on with its next file
    } else {
      SenderFinish();
    }
    return SendResult::kNotStarted;
  }
  // Zmodem's positions are 32 bits: 4 GiB - 1 is the largest file it carries.
  // Nothing of it goes to the caller: alone it opens no exchange to close;
  // in a batch the next file follows, or the open session ends.
  if (found.size > UINT32_MAX) {
    StatusMessage("File too large for Zmodem");
    PauseShowing(kFailurePauseMs, true);
    if (!last_file) {
      z.BatchReceiverInit = batch;
    } else if (batch) {
      SenderFinish();
    }
    return SendResult::kTooLarge;
  }
  z.FileName = found.name;
  z.FileSize = static_cast<uint32_t>(found.size);
  z.FileDate = found.dos_time;
  StatusFileName(z.FileName);
  StatusFileSize(z.FileSize);
  BuildFileOffer();
  z.RxTimeout = TimeoutFor(connect_bps);

  const std::optional<ZHeader> receiver_init = batch ? batch : StartSession();
  if (!receiver_init) return SendResult::kNotStarted;
  if (!batch) TakeReceiverInit(*receiver_init);
  if (!FileOpenRead(session.file(), file_name)) {
    StatusMessage("Failure to open file");
    ZSendCancel();
    return SendResult::kNotStarted;
  }
  const FileOutcome outcome = SenderSendFile(session.file());
  if (outcome == FileOutcome::kSkipped) StatusFrame(ZFrame(kZSKIP));
  if (outcome == FileOutcome::kDone) StatusPosition(z.TxPosition);  // its ZRINIT says so
  ShowThroughput();
  // A file that broke off ends the session with the cancel sequence. One the
  // receiver took or declined (a skip is its answer, not a fault) ends it
  // with ZFIN when it was the last; otherwise the session stays open for the
  // batch's next file.
  if (outcome == FileOutcome::kFailed) {
    ZSendCancel();
  } else if (last_file) {
    SenderFinish();
  } else {
    z.BatchReceiverInit = receiver_init;
  }
  switch (outcome) {
    case FileOutcome::kDone:
      return SendResult::kSent;
    case FileOutcome::kSkipped:
      return SendResult::kSkipped;
    case FileOutcome::kFailed:
      break;
  }
  return SendResult::kFailed;
}

}  // namespace kiv::zmodem
