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
#include <span>
#include <string>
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
// ZACK) at once and streams without pauses: two seconds of silence mean
// that our header or its answer was hit on the line, and we ask again
// rather than sit out 10 s, as the sender does too. In all the sender may
// stay silent as long as ten 10 s time-outs.
constexpr int16_t kSilenceTenths = 20;
constexpr int kSilenceLimit = kInitResends * kHeaderTimeout / kSilenceTenths;
constexpr int kCommandAnswers = 11;      // ZCOMPL answers to a ZCOMMAND
constexpr int kFileRetries = 10;         // faults in a row that a file survives
// Bad headers passed over right after a ZRPOS, and for how long after it:
// the sender's answer comes within a round trip and a subpacket.
constexpr int kStaleHeaderLimit = 10;
constexpr int64_t kStaleWindowMs = 1000;
constexpr int kFinishTries = 4;
constexpr int16_t kFinishWait = 20;      // tenths for the sender's first 'O'
constexpr int16_t kSecondOWait = 10;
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
  std::string name;  // as offered, letters in upper case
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
  for (; i < count && data[i] != 0; ++i) {
    offer.name += platform::UpperAscii(static_cast<char>(data[i]));
  }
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

// Up to four ZFINs, each answered by the sender's "OO" or by nothing.
void ReceiverFinish() {
  ZStoreHeader(Zm().RxPosition);
  TransferPurgeInput();
  for (int tries = 0; tries < kFinishTries; ++tries) {
    SendHex(kZFIN);
    const ZResult c = ZReadByte(kFinishWait);
    if (!c.IsByte()) return;
    if (c.value == 'O') {
      ZReadByte(kSecondOWait);
      TransferPurgeInput();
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
    z.TxHeader = {0, 0, 0, kReceiverFlags};
    SendHex(z.InitFrameType);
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
  bool acceptable = AcceptableReceivedName(offer.name, z.FileName);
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
    StatusFileName(z.FileName);
    StatusMessage("File is already complete");
    return OfferTaken::kSkipped;
  }
  // What the file would add: all of it, or the rest of a partial one.
  const int64_t adds = static_cast<int64_t>(z.FileSize) - (exists ? existing.size : 0);
  if (allowance_left >= 0 && adds > allowance_left) {
    StatusFileName(z.FileName);
    StatusMessage("Over the caller's allowance");
    NoteUploadStop(UploadStop::kOverAllowance);
    return OfferTaken::kSkipped;
  }
  if (adds > 0 && UploadRoom(0, 1) <= 0) {  // nothing of it could be kept
    StatusFileName(z.FileName);
    StatusMessage("Disk space reserve reached");
    NoteUploadStop(UploadStop::kNoRoom);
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
// After a fault the sender's stale stream is searched for a header until
// our new ZRPOS takes effect, and data can hold what looks like the start
// of one (from a sender that escapes every control byte, '*' then an
// escaped 0x03 reads "*", ZDLE, 'C'). A bad header that soon after such a
// ZRPOS is taken for one of those and passed over, a few at most, so that
// each does not ask again and restart the sender once more.
struct Reception {
  WriteBehind& out;
  uint32_t position;               // where the next data byte belongs
  int retries = kFileRetries;      // faults left before the file fails
  int silences = kSilenceLimit;    // silences left before the file fails
  bool stale_follows = false;      // the next ZRPOS follows a fault
  int stale_headers = 0;           // bad headers that may still be passed over
  int64_t asked_ms = 0;            // when the last ZRPOS went out
};

// Takes one fault or silence from budget; false when none is left.
bool Retry(int& budget) { return --budget >= 0; }

// Asks again from our position, after the attention string has stopped
// the sender's stream.
Outcome Resync(Reception& r) {
  SendAttention();
  r.stale_follows = true;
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

Outcome AskForData(Reception& r) {
  if (!Flushed(r)) return Finished(FileEnd::kFailed);
  ZStoreHeader(r.position);
  SendHex(kZRPOS);
  r.stale_headers = r.stale_follows ? kStaleHeaderLimit : 0;
  r.stale_follows = false;
  r.asked_ms = TransferClock().Milliseconds();
  return {Step::kNextHeader};
}

bool StaleHeader(Reception& r) {
  if (r.stale_headers == 0 || TransferClock().Milliseconds() - r.asked_ms >= kStaleWindowMs) {
    return false;
  }
  --r.stale_headers;
  return true;
}

// Asks again from our position once the budget allows it.
Outcome AskAgain(Reception& r, int& budget) {
  if (!Retry(budget)) return Finished(FileEnd::kFailed);
  StatusPosition(r.position);
  return {Step::kAskForData};
}

Outcome AnswerFrame(Reception& r, uint8_t type) {
  ZmodemState& z = Zm();
  switch (type) {
    case kZDATA:
      if (z.RxPosition == r.position) {
        r.stale_headers = 0;
        return {Step::kData};
      }
      return Fault(r, "Bad position");
    case kZNAK:
      return AskAgain(r, r.retries);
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

Outcome NextHeader(Reception& r) {
  const ZResult c = ReadHeader();
  switch (c.got) {
    case Got::kFrame:
      return AnswerFrame(r, c.value);
    case Got::kTimeout:
      return AskAgain(r, r.silences);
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
    NoteUploadStop(allowance ? UploadStop::kCutAtAllowance : UploadStop::kCutAtReserve);
    return false;
  }
  return true;
}

// A good subpacket: stored, acknowledged when its end asks for that, and
// followed by more data or by the next header.
Outcome Stored(Reception& r, uint8_t terminator) {
  r.retries = kFileRetries;
  r.silences = kSilenceLimit;
  if (!ReceiverWriteBlock(r)) return Finished(FileEnd::kFailed);
  StatusPosition(r.position);
  if (WantsAck(terminator)) {
    if (!Flushed(r)) return Finished(FileEnd::kFailed);
    ZStoreHeader(r.position);
    SendHex(kZACK);
  }
  return {EndsFrame(terminator) ? Step::kNextHeader : Step::kData};
}

Outcome Data(Reception& r) {
  ZmodemState& z = Zm();
  const ZResult c = ZReceiveData(z.RxBuffer.data(), kRxBufferSize);
  StatusFrame(c);
  switch (c.got) {
    case Got::kSubpacketEnd:
      return Stored(r, c.value);
    case Got::kTimeout:
      if (!Retry(r.silences)) return Finished(FileEnd::kFailed);
      return {Step::kAskForData};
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

bool ZmodemReceiveFiles(const std::string& directory, int16_t port, int32_t speed) {
  ZmodemState& z = Zm();
  z.LineSpeed = speed;
  z.PortNumber = port;
  TransferSession session(kTitle);
  StatusActivity("upload");
  StatusMessage("Initializing...");
  if (!session.TakePort(port, speed)) {
    StatusPortFailure(port, speed);
    TransferClock().Sleep(kPortFailurePauseMs);
    return false;
  }
  z.ReceiveDir = directory;
  if (!directory.empty() && directory.back() != '\\' && directory.back() != '/') {
    z.ReceiveDir += '\\';
  }
  z.RxTimeout = kHeaderTimeout;
  z.InitFrameType = kZRINIT;
  allowance_left = TransferUploadLimits().allowance;
  disk = {};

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
