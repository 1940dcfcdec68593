// The Zmodem receiver. One call takes a whole batch: ZRINIT invites an offer,
// each ZFILE is answered with ZRPOS (from 0, or from the end of a partial
// file being resumed) or with ZSKIP (a file that is already there), the data
// subpackets go to disk as they arrive, and the sender's ZFIN is answered
// with ZFIN before its "OO".
//
// The data goes to disk in large blocks (WriteBehind): what is gathered is
// written before every acknowledgement, at every position we ask for and at
// the end of the file's data phase however it ends. The receive buffer takes
// subpackets of up to 8 KiB, the size that senders pick when our ZRINIT
// leaves the length to them.
#include "zmodem/receiver.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/clock.h"
#include "platform/dos_files.h"
#include "zmodem/framing.h"
#include "zmodem/phase_machine.h"
#include "zmodem/status_window.h"
#include "zmodem/transfer_driver.h"
#include "zmodem/transfer_file.h"
#include "zmodem/transfer_services.h"
#include "zmodem/transfer_session.h"
#include "zmodem/zmodem_state.h"

namespace kiv::zmodem {

namespace {

constexpr char kTitle[] = "KWR [Zmodem] 2.1\xE1";
constexpr uint8_t kReceiverFlags = kCANFDX | kCANOVIO | kCANBRK | kCANFC32;  // 0x27
constexpr int16_t kHeaderTimeout = 100;  // tenths: 10 s per byte
constexpr int kInitResends = 10;         // ZRINIT goes out at most 11 times
// Once the sender has spoken it answers each of our headers (ZRINIT, ZRPOS,
// the ZACK it waits for) at once: two seconds of silence then mean that our
// header or its answer was hit on the line, and we ask again rather than sit
// out 10 s, as the sender does too. In all the sender may stay silent as
// long as ten 10 s time-outs.
constexpr int16_t kSilenceTenths = 20;
constexpr int kSilenceLimit = kInitResends * kHeaderTimeout / kSilenceTenths;
constexpr int kSilenceBudgetTenths = kInitResends * kHeaderTimeout;
// Inside its stream the sender owes us nothing, and a silence there is a
// pause of the line or of the sender (a web terminal, a relay that stalls):
// it is sat out as rz does, which asked again only after 10 s of it. A sender
// that cannot go back in the middle of a file fails on any ZRPOS there. Once
// a file has been asked for more than once, though, the sender may have
// stopped its stream to read what we sent, and a line that hit our header
// leaves it waiting for the rest (as sz does): then the stream's silence too
// is a lost header, asked for again after two seconds.
constexpr int16_t kStreamPauseTenths = 100;
constexpr int kCommandAnswers = 11;      // ZCOMPL answers to a ZCOMMAND
constexpr int kFileRetries = 10;         // faults in a row that a file survives
// How long after a ZRPOS the sender may still be sending what it sent before
// it saw it: its answer comes within a round trip and a subpacket.
constexpr int64_t kAnswerTimeMs = 1000;
constexpr int kFinishTries = 4;
constexpr int kFinishWaitMs = 2000;      // for the sender's first 'O'
constexpr int kSecondOWaitMs = 1000;
constexpr int kPortFailurePauseMs = 2000;
constexpr size_t kWriteBlock = 64 * 1024;  // the received data's write size

// The ZFILE subpacket: name, NUL, size, one separator, octal date. The size
// is read no further than kOfferTextEnd; the name, however long, ends at its
// NUL.
constexpr size_t kOfferTextEnd = 1024;

// --- Room for uploads --------------------------------------------------------------

constexpr int64_t kReserveCap = 16 * 1024 * 1024;  // the disk reserve: 1%, at most 16 MiB
constexpr int64_t kReservePercent = 100;

// Bytes still to be spent of the caller's allowance in this batch; negative
// for no limit.
int64_t allowance_left = -1;

// How long the sender took to answer our last ZRINIT: the closing wait
// gives it as long again, twice over, for its "OO".
int64_t init_answered_ms = 0;

// The files this batch has taken: stored name, and the name as offered.
// Names are stored in capitals, so a later offer stored the same way but
// offered otherwise (readme.txt, then README.TXT) is another file, and gets
// a name of its own rather than being skipped as already here.
std::map<std::string, std::string> batch_files;

std::string StoredName(const std::string& name, const std::string& offered) {
  const auto taken = batch_files.find(name);
  if (taken == batch_files.end() || taken->second == offered) return name;
  return NameApart(name, offered);
}

// A skip the shell tells the caller of, shown on the status window too.
void SkipNoted(UploadStop why, const char* message) {
  const std::string& name = Zm().FileName;
  StatusFileName(name);
  StatusMessage(message);
  NoteUpload({why, name, {}});
}

// What the file system can take above its reserve, less what is held for
// writing; INT64_MAX when no reserve is kept.
int64_t RoomAboveReserve(const std::string& directory, int64_t held) {
  if (!TransferUploadLimits().keep_reserve) return INT64_MAX;
  const auto space = TransferDiskSpace(directory);
  if (!space) return INT64_MAX;  // the write itself will tell
  const int64_t reserve = std::min(space->total / kReservePercent, kReserveCap);
  return std::max<int64_t>(space->free - reserve - held, 0);
}

// The room above the reserve as last asked of the file system, counted down
// by what was taken since: asking costs two statvfs calls, so it is done
// once a write block, not for every 1 KiB subpacket.
struct DiskRoom {
  int64_t room = 0;
  int64_t taken_since = -1;  // negative: never asked in this batch
} disk;

int64_t RoomNow(int64_t held, int64_t wanted) {
  const bool stale = disk.taken_since < 0 || disk.taken_since >= int64_t{kWriteBlock} ||
                     (disk.room < wanted && disk.taken_since > 0);
  if (stale) {
    disk.room = RoomAboveReserve(Zm().ReceiveDir, held);
    disk.taken_since = 0;
  }
  return disk.room;
}

void RoomTaken(int64_t count) {
  if (disk.room != INT64_MAX) disk.room -= count;
  disk.taken_since += count;
  if (allowance_left >= 0) allowance_left -= count;
}

// What an upload may still add: the smaller of the allowance and the room.
int64_t UploadRoom(int64_t held, int64_t wanted) {
  const int64_t room = RoomNow(held, wanted);
  return allowance_left < 0 ? room : std::min(room, allowance_left);
}

ZResult ReadHeader() {
  StatusRefresh();  // what changed just before a wait is on the screen during it
  const ZResult c = ZReceiveHeader(Zm().RxHeader);
  StatusFrame(c);
  return c;
}

void SendHex(uint8_t type) { ZSendHexHeader(type, Zm().TxHeader); }

void SendAttention() { ZSendString(Zm().AttnString); }

// --- The offer -----------------------------------------------------------------

struct Offer {
  std::string name;  // as offered
  uint32_t size = 0;
  std::string date;  // the octal digits
};

// Reads the ZFILE subpacket in RxBuffer; nothing past the RxCount bytes
// received is looked at.
Offer ReadOffer() {
  const ZmodemState& z = Zm();
  const size_t count = z.RxCount;
  const uint8_t* data = z.RxBuffer.data();
  Offer offer;
  size_t i = 0;
  for (; i < count && data[i] != 0; ++i) offer.name += static_cast<char>(data[i]);
  ++i;  // the NUL
  // Every byte counts as its value less '0': a size is taken as it comes.
  const size_t size_end = std::min(count, i + kOfferTextEnd);
  uint32_t size = 0;
  for (; i < size_end && data[i] != ' ' && data[i] != 0; ++i) {
    size = size * 10 + static_cast<uint32_t>(data[i] - '0');
  }
  offer.size = size;
  ++i;  // the separator
  for (; i < count && data[i] >= '0' && data[i] <= '7'; ++i) offer.date += static_cast<char>(data[i]);
  return offer;
}

// --- ReceiverInit ----------------------------------------------------------------

// What our ZRINIT offers; on a link that drops raw control bytes it asks
// the sender to escape every one (ESCCTL).
uint8_t ReceiverFlags() {
  return TransferControlsEscaped() ? kReceiverFlags | kESCCTL : kReceiverFlags;
}

// A ZCOMMAND is never carried out: each of its headers is answered with
// ZCOMPL until the sender gives up with ZFIN.
void RefuseCommand() {
  ZStoreHeader(0);
  for (int sent = 0; sent < kCommandAnswers;) {
    SendHex(kZCOMPL);
    ++sent;
    if (ReadHeader().IsFrame(kZFIN)) break;
  }
}

// What a sender puts on the line after the ZFIN we answer: its ZFIN again
// (ours was lost), or the line end of the one we read.
bool SenderByte(uint8_t byte) {
  const uint8_t b = byte & 0x7F;
  return b == kZPAD || b == kZDLE || b == kCR || b == kLF || b == kXON;
}

// Up to four ZFINs, each answered by the sender's "OO", by its ZFIN again or
// by nothing. lrzsz's sz may flush its "OO" away as it ends, so once our
// ZFIN has reached it, a quiet line ends the wait: kSettleMs, or twice the
// time it took to answer our ZRINIT when that is longer. Then anything that
// comes is the caller typing, and so is a byte that is no part of the
// sender's: its program has ended, and the door reads the next command.
void ReceiverFinish() {
  const int quiet_ms =
      static_cast<int>(std::clamp<int64_t>(2 * init_answered_ms, kSettleMs, kFinishWaitMs));
  ZStoreHeader(Zm().RxPosition);
  TransferPurgeInput();
  for (int tries = 0; tries < kFinishTries; ++tries) {
    SendHex(kZFIN);
    if (!TransferAwaitAnswer(kFinishWaitMs, quiet_ms)) return;
    const uint8_t first = TransferGetByte();
    if (first == 'O') {
      // The second O; what comes after it is the caller's next command.
      if (TransferAwaitAnswer(kSecondOWaitMs, quiet_ms)) {
        const uint8_t second = TransferGetByte();
        if (second != 'O') {
          TransferLeaveUnread(second);
          return;
        }
      }
      TransferLeaveUnread();
      return;
    }
    if (!SenderByte(first)) {
      TransferLeaveUnread(first);
      return;
    }
    TransferPurgeInput();
  }
}

// How the exchange between two files went on.
enum class Next { kOffer, kSenderDone, kFailed };

// What ReceiverInit does after one header of the sender's: read the next,
// send ZRINIT again, or end with what it found.
enum class InitAnswer { kRead, kResend, kOffer, kSenderDone, kFailed };

InitAnswer AnswerInitFrame(uint8_t type) {
  ZmodemState& z = Zm();
  switch (type) {
    case kZFILE: {
      z.FileOption = z.RxHeader[kZF0];
      z.InitFrameType = kZRINIT;
      const ZResult end = ZReceiveData(z.RxBuffer.data(), kRxBufferSize);
      StatusFrame(end);
      if (end == ZEndCrcW) return InitAnswer::kOffer;
      SendHex(kZNAK);
      return InitAnswer::kRead;
    }
    case kZSINIT:
      SendHex(ZReceiveData(z.AttnString.data(), kAttnStringSize) == ZEndCrcW ? kZACK : kZNAK);
      return InitAnswer::kRead;
    case kZFREECNT: {
      const auto space = TransferDiskSpace(z.ReceiveDir);
      const int64_t free = space ? std::min(space->free, UploadRoom(0, space->free)) : 0;
      ZStoreHeader(static_cast<uint32_t>(std::clamp<int64_t>(free, 0, UINT32_MAX)));
      SendHex(kZACK);
      return InitAnswer::kRead;
    }
    case kZCOMMAND:
      if (ZReceiveData(z.RxBuffer.data(), kRxBufferSize) == ZEndCrcW) {
        RefuseCommand();
        return InitAnswer::kSenderDone;
      }
      SendHex(kZNAK);
      return InitAnswer::kRead;
    case kZCOMPL:
    case kZFIN:
      return InitAnswer::kSenderDone;
    default:
      return InitAnswer::kResend;
  }
}

InitAnswer AnswerInitHeader(ZResult c) {
  switch (c.got) {
    case Got::kFrame:
      return AnswerInitFrame(c.value);
    case Got::kCancel:
    case Got::kNoCarrier:
      return InitAnswer::kFailed;
    default:
      return InitAnswer::kResend;
  }
}

// Sends ZRINIT (or ZSKIP once after a skipped file) and reads what the
// sender has to say: an offer (ZFILE, its subpacket in RxBuffer), that the
// sender is done (ReceiverFinish is due), or a failure. ZRINIT goes out
// again after each time-out or bad header. Until the sender has spoken (the
// caller may take a while to start the upload) it is repeated every 10 s.
Next ReceiverInit(bool sender_spoke) {
  ZmodemState& z = Zm();
  z.AttnString.fill(0);
  z.ErrorCount = 0;
  int resends = sender_spoke ? kSilenceLimit : kInitResends;
  for (;; --resends) {
    if (!TransferCarrier()) {
      StatusMessage("Lost carrier");
      return Next::kFailed;
    }
    z.TxHeader = {0, 0, 0, ReceiverFlags()};
    SendHex(z.InitFrameType);
    const int64_t asked_ms = TransferClock().Milliseconds();
    if (z.InitFrameType == kZSKIP) z.InitFrameType = kZRINIT;

    InitAnswer answer = InitAnswer::kRead;
    while (answer == InitAnswer::kRead) {
      const ZResult c = ReadHeader();
      if (!sender_spoke && c != ZResultTimeout) {
        sender_spoke = true;
        z.RxTimeout = kSilenceTenths;
        resends = kSilenceLimit;
      }
      answer = AnswerInitHeader(c);
    }
    switch (answer) {
      case InitAnswer::kOffer:
        return Next::kOffer;
      case InitAnswer::kSenderDone:
        init_answered_ms = TransferTakenArrivedMs() - asked_ms;
        return Next::kSenderDone;
      case InitAnswer::kFailed:
        return Next::kFailed;
      case InitAnswer::kRead:
      case InitAnswer::kResend:
        break;
    }
    if (resends == 0) {
      StatusMessage("Timeout");
      return Next::kFailed;
    }
  }
}

// --- One file --------------------------------------------------------------------

enum class OfferTaken { kOpened, kSkipped, kRefused, kFailed };

// Opens file for the data at RxStartPosition; kSkipped when it is already
// there, kRefused for a name we do not store or cannot create (both are
// answered with ZSKIP, so that a batch goes on with its next file), kFailed
// when a partial file cannot be resumed.
OfferTaken ReceiverFileHeader(TransferFile& file) {
  ZmodemState& z = Zm();
  z.FileSize = 0;
  Offer offer = ReadOffer();
  std::string plain;
  bool acceptable = AcceptableReceivedName(platform::UpperCase(offer.name), plain);
  z.FileName = acceptable ? StoredName(plain, offer.name) : plain;
  z.FileSize = offer.size;
  z.FileDate = OctalToFileDate(offer.date);
  const std::string path = z.ReceiveDir + z.FileName;
  if (!acceptable) {
    StatusMessage("Unable to create " + z.FileName);
    return OfferTaken::kRefused;
  }

  FoundFile existing;
  const bool exists = FileFindInfo(path, existing);
  if (exists && (z.FileOption != kZCRESUM || z.FileSize <= existing.size)) {  // one past 4 GiB too
    SkipNoted(UploadStop::kAlreadyHere, "File is already complete");
    return OfferTaken::kSkipped;
  }
  // What the file would add: all of it, or the rest of a partial one.
  const int64_t adds = static_cast<int64_t>(z.FileSize) - (exists ? existing.size : 0);
  if (allowance_left >= 0 && adds > allowance_left) {
    SkipNoted(UploadStop::kOverAllowance, "Over the caller's allowance");
    return OfferTaken::kSkipped;
  }
  if (adds > 0 && UploadRoom(0, 1) <= 0) {  // nothing of it could be kept
    SkipNoted(UploadStop::kNoRoom, "Disk space reserve reached");
    return OfferTaken::kSkipped;
  }
  if (exists) {
    z.RxStartPosition = static_cast<uint32_t>(existing.size);  // less than FileSize
    if (!FileOpenUpdate(file, path)) {
      StatusMessage("Error opening " + z.FileName);
      return OfferTaken::kFailed;
    }
    if (!FileSeekTo(file, z.RxStartPosition)) {
      StatusMessage("Error positioning file");
      return OfferTaken::kFailed;
    }
    StatusMessage("Recovering");
  } else {
    z.RxStartPosition = 0;
    // Exclusive: a name that a hidden file, a directory or anything else
    // already holds is refused rather than emptied.
    if (!FileCreate(file, path)) {
      StatusMessage("Unable to create " + z.FileName);
      return OfferTaken::kRefused;
    }
  }
  batch_files[z.FileName] = offer.name;
  if (z.FileName != plain) NoteUpload({UploadStop::kStoredApart, plain, z.FileName});
  StatusFileName(z.FileName);
  StatusFileSize(z.FileSize);
  return OfferTaken::kOpened;
}

// How the data phase of one file ended.
enum class FileEnd { kComplete, kSkipped, kRefused, kFailed };

// The states of the data phase, in the order of kDataPhaseStates.
enum class Step { kAskForData, kNextHeader, kData, kDone };

using Outcome = Transition<Step, FileEnd>;

Outcome Finished(FileEnd result) { return {Step::kDone, result}; }

// Received data on its way to the file, written in blocks of kWriteBlock: one
// write(2) per 64 KiB rather than per subpacket. Flush writes what is
// gathered, so that a transfer broken off keeps every byte received and a
// resume starts where the data ends.
class WriteBehind {
 public:
  explicit WriteBehind(TransferFile& file) : file_(file) {
    held_.reserve(kWriteBlock + static_cast<size_t>(kRxBufferSize));
  }
  bool Add(const uint8_t* data, int count) {
    held_.insert(held_.end(), data, data + count);
    return held_.size() < kWriteBlock || Flush();
  }
  int64_t held() const { return static_cast<int64_t>(held_.size()); }
  bool Flush() {
    const bool written =
        held_.empty() || FileWriteBlock(file_, held_.data(), static_cast<int>(held_.size()));
    held_.clear();
    return written;
  }

 private:
  TransferFile& file_;
  std::vector<uint8_t> held_;
};

// What every state of the data phase works on.
//
// After a ZRPOS that went out while the sender was streaming (after a
// fault, or a pause), its stale stream is searched for a header until the
// ZRPOS takes effect, and data can hold what looks like the start of one
// (from a sender that escapes every control byte, '*' then an escaped 0x03
// reads "*", ZDLE, 'C'). Until the sender has had time to answer, a bad
// header is taken for one of those and passed over, however many come: each
// would otherwise ask again, and a sender streaming from a deep buffer would
// see the file's retries spent within milliseconds.
struct Reception {
  WriteBehind& out;
  uint32_t position;                        // where the next data byte belongs
  int retries = kFileRetries;               // faults left before the file fails
  int silence_left = kSilenceBudgetTenths;  // tenths of silence before the file fails
  bool answer_due = true;                   // the sender answers what we sent last
  int asked = 0;                            // ZRPOS sent for this file
  bool stale_follows = false;               // the next ZRPOS goes out into a stream
  bool read_on = false;                     // a pause broke off the subpacket in RxBuffer
  int64_t stale_until = 0;                  // until then, bad headers are stale data
};

// Takes one fault from the file's retries; false when none is left.
bool Retry(int& budget) { return --budget >= 0; }

// Takes a silence of tenths from what the file may wait in all.
bool Silence(Reception& r, int16_t tenths) {
  r.silence_left -= tenths;
  return r.silence_left >= 0;
}

// Asks again from our position, after the attention string has stopped
// the sender's stream.
Outcome Resync(Reception& r) {
  SendAttention();
  r.stale_follows = true;
  r.read_on = false;
  return {Step::kAskForData};
}

// A fault in what the sender sent (a data header at another position, a
// damaged subpacket) counts as an error and costs one of the file's
// retries: with one left, the sender is stopped and asked again.
Outcome Fault(Reception& r, const char* message = nullptr) {
  CountError();
  if (!Retry(r.retries)) return Finished(FileEnd::kFailed);
  if (message != nullptr) StatusMessage(message);
  return Resync(r);
}

// What the file is told before the sender is.
bool Flushed(Reception& r) {
  if (r.out.Flush()) return true;
  StatusMessage("Disk write error");
  return false;
}

// ZRPOS for our position. After a pause inside a subpacket the sender may
// just go on where it stopped, as one that cannot go back does: what it
// sends is then read on as that subpacket, data at the position asked for.
Outcome AskForData(Reception& r) {
  if (!Flushed(r)) return Finished(FileEnd::kFailed);
  ZStoreHeader(r.position);
  SendHex(kZRPOS);
  ++r.asked;
  r.answer_due = true;
  r.stale_until = r.stale_follows ? TransferClock().Milliseconds() + kAnswerTimeMs : 0;
  r.stale_follows = false;
  return {r.read_on ? Step::kData : Step::kNextHeader};
}

// How long a silence in the sender's stream is waited out.
int16_t StreamSilenceTenths(const Reception& r) {
  return r.asked > 1 ? kSilenceTenths : kStreamPauseTenths;
}

// Whether a bad header may be stale data the sender sent before it saw our
// ZRPOS.
bool StaleHeader(const Reception& r) { return TransferClock().Milliseconds() < r.stale_until; }

// Asks again from our position after a silence of tenths, once the budget
// allows it.
Outcome AskAfterSilence(Reception& r, int16_t tenths) {
  if (!Silence(r, tenths)) return Finished(FileEnd::kFailed);
  StatusPosition(r.position);
  return {Step::kAskForData};
}

Outcome AnswerFrame(Reception& r, uint8_t type) {
  ZmodemState& z = Zm();
  switch (type) {
    case kZDATA:
      if (z.RxPosition == r.position) {
        r.stale_until = 0;  // answered
        r.answer_due = false;
        return {Step::kData};
      }
      return Fault(r, "Bad position");
    case kZNAK:
      if (!Retry(r.retries)) return Finished(FileEnd::kFailed);
      StatusPosition(r.position);
      return {Step::kAskForData};
    case kZFILE:
      ZReceiveData(z.RxBuffer.data(), kRxBufferSize);  // the offer again
      r.stale_follows = true;
      return {Step::kAskForData};
    case kZEOF:
      if (z.RxPosition == r.position) return Finished(FileEnd::kComplete);
      return {Step::kNextHeader};  // a stale one: the data is still to come
    default:
      return Finished(FileEnd::kFailed);
  }
}

// The next header: the answer to what we sent, or the next one of the
// sender's stream (after a subpacket that ended the frame unasked).
Outcome NextHeader(Reception& r) {
  ZmodemState& z = Zm();
  z.RxTimeout = r.answer_due ? kSilenceTenths : StreamSilenceTenths(r);
  const ZResult c = ReadHeader();
  switch (c.got) {
    case Got::kFrame:
      return AnswerFrame(r, c.value);
    case Got::kTimeout:
      return AskAfterSilence(r, z.RxTimeout);
    case Got::kError:
      if (StaleHeader(r)) return {Step::kNextHeader};
      if (!Retry(r.retries)) return Finished(FileEnd::kFailed);
      StatusPosition(r.position);
      return Resync(r);
    default:
      return Finished(FileEnd::kFailed);  // a cancel, the carrier lost
  }
}

// Adds the subpacket in RxBuffer to the file's data; ESC on the local
// keyboard cancels the transfer instead.
bool ReceiverWriteBlock(Reception& r) {
  ZmodemState& z = Zm();
  if (ZLocalEscape()) {
    StatusMessage("Aborted from keyboard");
    ZSendCancel();
    return false;
  }
  // Zmodem's positions end at 4 GiB - 1: a file cannot grow past them.
  if (z.RxCount > UINT32_MAX - r.position) {
    StatusMessage("File too large");
    return false;
  }
  // The part that fits the caller's allowance and the disk's reserve is
  // kept; the file ends there.
  const int64_t room = UploadRoom(r.out.held(), z.RxCount);
  const int count = static_cast<int>(std::min<int64_t>(z.RxCount, room));
  bool written = r.out.Add(z.RxBuffer.data(), count);
  r.position += static_cast<uint32_t>(count);
  RoomTaken(count);
  if (!written) {
    StatusMessage("Disk write error");
    return false;
  }
  if (count < z.RxCount) {
    const bool allowance = allowance_left == 0;
    StatusMessage(allowance ? "Caller's allowance used up" : "Disk space reserve reached");
    const UploadStop cut = allowance ? UploadStop::kCutAtAllowance : UploadStop::kCutAtReserve;
    NoteUpload({cut, z.FileName, {}});
    return false;
  }
  return true;
}

// A good subpacket: stored, acknowledged when its end asks for that, and
// followed by more data or by the next header. Only after ZCRCW does the
// sender wait for us.
Outcome Stored(Reception& r, uint8_t terminator) {
  r.retries = kFileRetries;
  r.silence_left = kSilenceBudgetTenths;
  if (!ReceiverWriteBlock(r)) return Finished(FileEnd::kFailed);
  StatusPosition(r.position);
  if (WantsAck(terminator)) {
    if (!Flushed(r)) return Finished(FileEnd::kFailed);
    ZStoreHeader(r.position);
    SendHex(kZACK);
  }
  r.answer_due = terminator == kZCRCW;
  return {EndsFrame(terminator) ? Step::kNextHeader : Step::kData};
}

// A silence inside the stream: asked for again, and what comes of the
// subpacket in RxBuffer is kept to be read on.
Outcome StreamSilence(Reception& r) {
  r.read_on = true;
  r.stale_follows = true;
  return AskAfterSilence(r, Zm().RxTimeout);
}

// The next subpacket, or the rest of one that a pause broke off. After the
// pause, a header first is the sender's answer to our ZRPOS; anything else
// is its stream going on where it stopped.
Outcome Data(Reception& r) {
  ZmodemState& z = Zm();
  z.RxTimeout = StreamSilenceTenths(r);
  const bool read_on = std::exchange(r.read_on, false);
  if (read_on) {
    switch (ZLookAhead()) {
      case Ahead::kHeader:
        return {Step::kNextHeader};
      case Ahead::kNothing:
        return StreamSilence(r);
      case Ahead::kOther:
        break;
    }
  }
  const ZResult c = read_on ? ZReceiveMoreData(z.RxBuffer.data(), kRxBufferSize)
                            : ZReceiveData(z.RxBuffer.data(), kRxBufferSize);
  StatusFrame(c);
  switch (c.got) {
    case Got::kSubpacketEnd:
      return Stored(r, c.value);
    case Got::kTimeout:
      return StreamSilence(r);
    case Got::kCancel:
    case Got::kNoCarrier:
      return Finished(FileEnd::kFailed);
    default:
      return Fault(r);
  }
}

constexpr std::array<StateFunction<Reception, Step, FileEnd>, 3> kDataPhaseStates = {
    AskForData, NextHeader, Data};

// The offer in RxBuffer and the data phase of its file.
FileEnd ReceiverFileData(TransferFile& file) {
  ZmodemState& z = Zm();
  z.ErrorCount = 0;
  switch (ReceiverFileHeader(file)) {
    case OfferTaken::kOpened:
      break;
    case OfferTaken::kSkipped:
      z.InitFrameType = kZSKIP;
      return FileEnd::kSkipped;
    case OfferTaken::kRefused:
      z.InitFrameType = kZSKIP;
      return FileEnd::kRefused;
    case OfferTaken::kFailed:
      return FileEnd::kFailed;
  }
  WriteBehind out(file);
  Reception r{out, z.RxStartPosition};
  z.RxPosition = z.RxStartPosition;
  StatusPosition(z.RxStartPosition);  // the file's clock starts with our ZRPOS
  z.Cps = 0;
  const FileEnd end = RunPhase(r, Outcome{Step::kAskForData}, kDataPhaseStates);
  z.RxTimeout = kSilenceTenths;  // between files the sender answers us
  // A fault, a cancel or a lost carrier keeps what came before it.
  return Flushed(r) ? end : FileEnd::kFailed;
}

// How a batch ended: every file taken, the sender done but a file refused,
// or broken off.
enum class BatchEnd { kComplete, kFileRefused, kBroken };

// Files until the sender says it is done.
BatchEnd ReceiverFiles(TransferFile& file) {
  ZmodemState& z = Zm();
  StatusMessage("Receiving...");
  bool refused = false;
  for (;;) {
    if (!TransferCarrier()) return BatchEnd::kBroken;
    const FileEnd end = ReceiverFileData(file);
    refused = refused || end == FileEnd::kRefused;
    if (end == FileEnd::kSkipped || end == FileEnd::kRefused) {
      StatusFrame(ZFrame(kZSKIP));
      z.Cps = 0;  // nothing was received: why the file was skipped stays shown
    } else {
      // A partial file from a failed transfer keeps the offered date too; a
      // later offer with ZF0 = 3 resumes it.
      FileSetTime(file, z.FileDate);
      ShowThroughput();
    }
    FileClose(file);
    if (end == FileEnd::kFailed) return BatchEnd::kBroken;
    switch (ReceiverInit(true)) {
      case Next::kOffer:
        StatusFrame(ZFrame(kZFILE));
        break;
      case Next::kSenderDone:
        StatusFrame(ZFrame(kZCOMPL));
        ReceiverFinish();
        return refused ? BatchEnd::kFileRefused : BatchEnd::kComplete;
      case Next::kFailed:
        return BatchEnd::kBroken;
    }
  }
}

}  // namespace

bool ZmodemReceiveFiles(const std::string& directory, int16_t port, int32_t connect_bps) {
  ZmodemState& z = Zm();
  z.ConnectSpeed = connect_bps;
  z.PortNumber = port;
  TransferSession session(kTitle);
  StatusActivity("upload");
  StatusMessage("Initializing...");
  if (!session.TakePort(port)) {
    StatusPortFailure(port, connect_bps);
    TransferClock().Sleep(kPortFailurePauseMs);
    return false;
  }
  z.ReceiveDir = directory;
  if (!directory.empty() && directory.back() != '\\' && directory.back() != '/') {
    z.ReceiveDir += '\\';
  }
  z.RxTimeout = kHeaderTimeout;
  z.InitFrameType = kZRINIT;
  z.EscapeControls = TransferControlsEscaped();
  allowance_left = TransferUploadLimits().allowance;
  disk = {};
  batch_files.clear();

  BatchEnd end = BatchEnd::kBroken;
  switch (ReceiverInit(false)) {
    case Next::kSenderDone:
      // A sender with nothing to send still waits for our ZFIN before its "OO".
      ReceiverFinish();
      end = BatchEnd::kComplete;
      break;
    case Next::kOffer:
      end = ReceiverFiles(session.file());
      break;
    case Next::kFailed:
      break;
  }
  if (end == BatchEnd::kBroken) {
    TransferPurgeOutput();
    StatusMessage("Sending CAN");
    ZSendCancel();
  }
  StatusMessage("Restoring async params");
  return end == BatchEnd::kComplete;
}

}  // namespace kiv::zmodem
