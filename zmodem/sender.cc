// The Zmodem sender. One call sends one file: the start string and ZRQINIT
// wake the caller's receiver, its ZRINIT tells the buffer length and whether
// it checks CRC-32, ZFILE offers the file (always asking for a resume), and
// the data streams from the position the receiver names in ZDATA frames of
// ZCRCG subpackets, ending with ZCRCE and ZEOF.
//
// The subpacket length adapts to the line: every ZRPOS while streaming cuts
// it to a quarter (never below 32 bytes), and it doubles back once a run of
// good subpackets has gone out, each ZRPOS making the run needed for the
// next doubling twice as long plus one (1, 3, 7, 15 ...). A receiver with a
// limited buffer gets a ZCRCW, and is waited for, whenever what it has been
// sent since the last ZDATA header would fill its buffer.
#include "zmodem/sender.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "platform/ascii_case.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "zmodem/crc.h"
#include "zmodem/framing.h"
#include "zmodem/status_window.h"
#include "zmodem/transfer_driver.h"
#include "zmodem/transfer_file.h"
#include "zmodem/transfer_services.h"
#include "zmodem/zmodem_state.h"

namespace kiv::zmodem {

namespace {

constexpr char kBanner[] = "KWR [Zmodem] 2.1\xE1";
constexpr int kFailurePauseMs = 2000;
constexpr int kEndPauseMs = 500;      // after "OO", before the line is handed back
constexpr int kRefreshStepMs = 200;   // the status window's draw interval
constexpr int kInitHeaderLimit = 10;  // headers read while waiting for ZRINIT
constexpr int kSyncTimeouts = 7;      // time-outs tolerated while waiting for the receiver
constexpr int kMinBlock = 32;
constexpr int kMaxBlock = kTxBufferSize;  // what we send never exceeds 1 KiB
constexpr int kCrcBlock = 1024;           // FileCrc32 reads the file in blocks of this size
constexpr int kTenthMs = 100;
// The longest pause inside one answer of the receiver (see ReceiveAnswer).
constexpr int16_t kAnswerGapTenths = 10;

// The time-out for each byte: the time 6 KiB take at the line speed (ten bits
// a byte), at least 10 seconds (25.6 s at 2400 bps).
constexpr int32_t kTimeoutBitTenths = 614400;
constexpr int16_t kMinTimeoutTenths = 100;

// Results of SenderSendFile and SenderSendFileData.
constexpr int16_t kFileDone = 0;
constexpr int16_t kFileSkipped = kZSKIP;
constexpr int16_t kFileFailed = -1;

// SenderGetSync's results besides a frame type: the receiver is gone, or its
// answer arrived damaged (asked for again by the caller, each its own way).
constexpr int16_t kSyncFailed = -1;
constexpr int16_t kSyncDamaged = -4;

TransferFile sent_file;

int16_t SenderGetSync();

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

// Waits up to tenths_left tenths of a second for the receiver to begin an
// answer, or for a key on the local keyboard (the header search looks for
// ESC); counts the time used down.
Awaited AwaitAnswer(int& tenths_left) {
  for (;;) {
    if (!TransferCarrier()) return Awaited::kNoCarrier;
    DropLineEnds();
    if (TransferCharReady()) return Awaited::kLine;
    if (TransferConsole().KeyWaiting()) return Awaited::kKey;
    if (tenths_left-- <= 0) return Awaited::kTimeout;
    TransferWaitByte(kTenthMs);
  }
}

// The receiver's answer to what we sent. Waiting for it to begin takes up
// to RxTimeout; once it has begun, it comes in one go. A header whose start
// or kind byte was hit reads as line noise, and the search would then sit
// out the whole time-out while the receiver, its answer sent, waits for us:
// so a second of silence inside the answer ends the search, and the answer
// counts as damaged (ZResultError), which each caller answers promptly.
int16_t ReceiveAnswer() {
  ZmodemState& z = Zm();
  const int16_t timeout = z.RxTimeout;
  int tenths_left = std::max<int>(timeout, 1);
  for (;;) {
    const Awaited awaited = AwaitAnswer(tenths_left);
    if (awaited == Awaited::kTimeout) return ZResultTimeout;
    if (awaited == Awaited::kNoCarrier) return ZResultNoCarrier;
    z.RxTimeout = std::min(timeout, kAnswerGapTenths);
    const int16_t c = ZReceiveHeader(z.RxHeader);
    z.RxTimeout = timeout;
    if (c != ZResultTimeout) return c;
    if (awaited == Awaited::kLine) {
      ++z.ErrorCount;
      StatusErrors(static_cast<uint16_t>(z.ErrorCount));
      return ZResultError;
    }
    // A key other than ESC, and nothing from the line during the search.
    tenths_left -= kAnswerGapTenths;
  }
}

int16_t ReceiveHeaderShown() {
  StatusRefresh();  // the receiver is about to be waited for
  int16_t c = ReceiveAnswer();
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
// octal, letters in lower case, zeros up to 1 KiB.
void BuildFileOffer() {
  ZmodemState& z = Zm();
  std::string text = z.FileName;
  text += '\0';
  text += std::to_string(z.FileSize) + ' ' + FileDateToOctal(z.FileDate);
  z.TxBuffer.fill(0);
  const size_t n = std::min(text.size(), z.TxBuffer.size());
  for (size_t i = 0; i < n; ++i) {
    z.TxBuffer[i] = static_cast<uint8_t>(platform::LowerAscii(text[i]));
  }
}

bool IsTroubleByte(int16_t c) { return c == kCAN || c == kZPAD; }

// The subpacket length of the data phase and its adaptation to errors.
struct BlockSizer {
  explicit BlockSizer(int max) : max_block(max), block_len(max) {}

  void GoodSubpacket() {
    ++good_blocks;
    if (block_len < max_block && good_blocks > good_needed) {
      block_len = std::min(2 * block_len, max_block);
      good_blocks = 0;
    }
  }

  void Repositioned() {
    block_len = block_len / 4 > kMinBlock ? block_len / 4 : kMinBlock;
    good_blocks = 0;
    // Saturates instead of overflowing on a line that keeps failing.
    good_needed = std::min(2 * good_needed + 1, kMaxGoodNeeded);
  }

  static constexpr int kMaxGoodNeeded = 0x3FFFFFFF;
  int max_block;
  int block_len;
  int good_blocks = 0;
  int good_needed = 1;
};

// Where the data phase goes next.
enum class Step { kDataHeader, kEndOfFile, kSync, kDrain, kDone };

struct Outcome {
  Step next;
  int16_t result = kFileFailed;  // with Step::kDone
};

Outcome Finished(int16_t result) { return {Step::kDone, result}; }

// Looks at what the receiver sent while we stream. Trouble (a CAN or the
// start of a header) purges our output and ends the frame with an empty
// ZCRCE subpacket; other bytes are dropped.
Outcome CheckReceiverWhileStreaming(Step otherwise) {
  while (TransferCharReady()) {
    int16_t c = ZReadByte(1);
    if (c == ZResultNoCarrier) return Finished(kFileFailed);
    if (IsTroubleByte(c)) {
      StatusMessage("Trouble?");
      TransferPurgeOutput();
      ZSendData(nullptr, 0, kZCRCE);
      return {Step::kSync};
    }
  }
  return {otherwise};
}

// Steps 3 to 7 of the data phase: one ZDATA header and its subpackets, until
// a ZCRCW (the receiver is waited for), the end of the file, trouble, or a
// failure.
Outcome StreamFrame(BlockSizer& sizer) {
  ZmodemState& z = Zm();
  const int buffer = BufferLength();
  int remaining = buffer;
  ZStoreHeader(z.TxPosition);
  ZSendBinaryHeader(kZDATA, z.TxHeader);
  StatusMessage("Sending data header");
  for (;;) {
    if (ZLocalEscape()) {
      StatusMessage("Aborted from keyboard");
      ZSendCancel();
      return Finished(kFileFailed);
    }
    if (!TransferCarrier()) return Finished(kFileFailed);
    int n = 0;
    if (!FileReadBlock(sent_file, z.TxBuffer.data(), sizer.block_len, n)) {
      StatusMessage("Error reading disk");
      ZSendCancel();
      return Finished(kFileFailed);
    }
    uint8_t end = kZCRCG;
    if (n < sizer.block_len) {
      end = kZCRCE;
    } else {
      remaining -= n;
      if (buffer != 0 && remaining <= 0) end = kZCRCW;
    }
    ZSendData(z.TxBuffer.data(), n, end);
    z.TxPosition += n;
    StatusPosition(z.TxPosition);
    sizer.GoodSubpacket();

    if (end == kZCRCW) return {Step::kSync};
    Outcome next =
        CheckReceiverWhileStreaming(end == kZCRCG ? Step::kDataHeader : Step::kEndOfFile);
    if (next.next != Step::kDataHeader) return next;
  }
}

Outcome EndOfFile() {
  ZmodemState& z = Zm();
  for (;;) {
    ZStoreHeader(z.TxPosition);
    StatusMessage("Sending EOF");
    ZSendBinaryHeader(kZEOF, z.TxHeader);
    int16_t c = SenderGetSync();
    switch (c) {
      case kZACK:
      case kSyncDamaged:  // the receiver answers ZEOF again
        continue;
      case kZRPOS:
        return {Step::kDrain};
      case kZRINIT:
        return Finished(kFileDone);
      case kZSKIP:
        return Finished(kFileSkipped);
      default:
        return Finished(kFileFailed);
    }
  }
}

Outcome Sync(BlockSizer& sizer) {
  ZmodemState& z = Zm();
  switch (SenderGetSync()) {
    case kZSKIP:
      return Finished(kFileSkipped);
    case kZRINIT:
      return Finished(kFileDone);
    case kZACK:
    // The answer was lost (most likely a ZRPOS): a new data header from our
    // position makes a receiver that wants another one ask again at once.
    // (A ZNAK is not repeated by a receiver that waits for data.)
    case kSyncDamaged:
      return {Step::kDrain};
    case kZRPOS:  // SenderGetSync has moved the file to the asked position
      ++z.ErrorCount;
      StatusErrors(static_cast<uint16_t>(z.ErrorCount));
      sizer.Repositioned();
      return {Step::kDrain};
    default:
      return Finished(kFileFailed);
  }
}

// Before a data header (at the start of the data phase and after each
// answer): what the receiver sent is dropped, unless it starts another
// header or is a CAN. Noise, such as the XON after a hex header hit on the
// line, must not send us to wait for a header that never comes.
Outcome Drain() {
  while (TransferCharReady()) {
    int16_t c = ZReadByte(1);
    if (c == ZResultNoCarrier) return Finished(kFileFailed);
    if (IsTroubleByte(c)) return {Step::kSync};
  }
  return {Step::kDataHeader};
}

// --- The internal operations ---------------------------------------------------

// The CRC-32 register over the whole file, not complemented, for a receiver
// that asks with ZCRC whether its partial file is ours.
uint32_t FileCrc32() {
  std::array<uint8_t, kCrcBlock> block;
  uint32_t crc = kCrc32Initial;
  FileSeekTo(sent_file, 0);
  for (;;) {
    int n = 0;
    bool ok = FileReadBlock(sent_file, block.data(), kCrcBlock, n);
    for (int i = 0; i < n; ++i) crc = Crc32Update(block[i], crc);
    if (!ok || n < kCrcBlock) break;
  }
  FileSeekTo(sent_file, 0);
  return crc;
}

int16_t SenderGetReceiverInit() {
  ZmodemState& z = Zm();
  StatusMessage("Getting info.");
  for (int i = 0; i < kInitHeaderLimit; ++i) {
    int16_t c = ReceiveHeaderShown();
    switch (c) {
      case kZRINIT:
        z.RxBufferLength = static_cast<int16_t>(z.RxHeader[kZP0] | z.RxHeader[kZP1] << 8);
        z.UseCrc32 = (z.RxHeader[kZF0] & kCANFC32) != 0;
        // A receiver that drops raw control bytes (rz -e) gets them escaped.
        z.EscapeControls = (z.RxHeader[kZF0] & kESCCTL) != 0;
        StatusBlockCheck(z.UseCrc32);
        return 0;
      case kZCHALLENGE:
        ZStoreHeader(z.RxPosition);
        ZSendHexHeader(kZACK, z.TxHeader);
        break;
      case kZCOMMAND:
        ZStoreHeader(0);
        ZSendHexHeader(kZRQINIT, z.TxHeader);
        break;
      case kZCAN:
      case ZResultNoCarrier:
      case ZResultTimeout:
        return -1;
      case kZRQINIT:
        if (z.RxHeader[kZF0] == kZCOMMAND) break;
        [[fallthrough]];
      default:
        ZSendHexHeader(kZNAK, z.TxHeader);
        break;
    }
  }
  return -1;
}

int16_t SenderGetSync() {
  ZmodemState& z = Zm();
  int timeouts_left = kSyncTimeouts;
  for (;;) {
    int16_t c = ReceiveHeaderShown();
    TransferPurgeInput();
    switch (c) {
      case ZResultTimeout:
        if (--timeouts_left < 0) return kSyncFailed;
        break;
      case kZCAN:
      case kZABORT:
      case kZFIN:
      case ZResultNoCarrier:
        return kSyncFailed;
      case kZRPOS:
        if (!FileSeekTo(sent_file, z.RxPosition)) {
          StatusMessage("File seek error");
          return kSyncFailed;
        }
        StatusMessage("Repositioning...");
        StatusPosition(z.RxPosition);
        z.TxPosition = z.RxPosition;
        return kZRPOS;
      case ZResultError:  // what is left of it goes with the purge
        return kSyncDamaged;
      case kZSKIP:
      case kZRINIT:
      case kZACK:
        return c;
      default:
        StatusMessage("I dunno what happened!");
        ZSendBinaryHeader(kZNAK, z.TxHeader);
        break;
    }
  }
}

int16_t SenderSendFileData() {
  ZmodemState& z = Zm();
  StatusMessage("Sending file...");
  BlockSizer sizer(MaxBlockFor(z.LineSpeed));
  z.StartSeconds = SecondsOfDay();
  Outcome at{Step::kDrain};
  for (;;) {
    switch (at.next) {
      case Step::kDataHeader:
        at = StreamFrame(sizer);
        break;
      case Step::kEndOfFile:
        at = EndOfFile();
        break;
      case Step::kSync:
        at = Sync(sizer);
        break;
      case Step::kDrain:
        at = Drain();
        break;
      case Step::kDone:
        return at.result;
    }
  }
}

int16_t SenderSendFile() {
  ZmodemState& z = Zm();
  z.ErrorCount = 0;
  for (;;) {
    if (ZLocalEscape()) {
      ZSendCancel();
      StatusMessage("Aborted from keyboard");
      return kFileFailed;
    }
    if (!TransferCarrier()) {
      StatusMessage("Lost carrier");
      return kFileFailed;
    }
    z.TxHeader = {0, 0, 0, kZCRESUM};
    ZSendBinaryHeader(kZFILE, z.TxHeader);
    ZSendData(z.TxBuffer.data(), kTxBufferSize, kZCRCW);

    bool offer_again = false;
    int zrinits = 0;
    while (!offer_again) {
      int16_t c = ReceiveHeaderShown();
      switch (c) {
        case kZRINIT:
          // The first may be rz's second greeting (its answer to our
          // ZRQINIT), sent before it saw the offer; another one says the
          // offer did not arrive.
          offer_again = ++zrinits > 1;
          break;
        case kZRPOS:
          if (!FileSeekTo(sent_file, z.RxPosition)) {
            StatusMessage("File positioning error");
            ZSendHexHeader(kZFERR, z.TxHeader);
            return kFileFailed;
          }
          StatusMessage("Setting start position");
          StatusPosition(z.RxPosition);
          z.TxPosition = z.RxPosition;
          return SenderSendFileData();
        case kZSKIP:
          return kFileSkipped;
        case kZCRC:
          ZStoreHeader(static_cast<int32_t>(FileCrc32()));
          ZSendHexHeader(kZCRC, z.TxHeader);
          offer_again = true;
          break;
        case kZCAN:
        case kZFIN:
        case kZABORT:
        case ZResultNoCarrier:
        case ZResultTimeout:
          return kFileFailed;
        default:
          offer_again = true;
          break;
      }
    }
  }
}

void SenderFinish() {
  ZmodemState& z = Zm();
  for (;;) {
    ZStoreHeader(z.TxPosition);
    ZSendBinaryHeader(kZFIN, z.TxHeader);
    int16_t c = ReceiveHeaderShown();
    switch (c) {
      case kZFIN:
        TransferPutByte('O');
        TransferPutByte('O');
        TransferPause(kEndPauseMs);
        TransferPurgeOutput();
        return;
      case kZCAN:
      case kZFERR:
      case ZResultNoCarrier:
      case ZResultTimeout:
        return;
      default:
        break;
    }
  }
}

}  // namespace

// --- The entry -------------------------------------------------------------------

bool ZmodemSendFile(const std::string& file_name, bool last_file, int16_t port, int32_t speed) {
  ZmodemState& z = Zm();
  z.ErrorCount = 0;
  z.LineSpeed = speed;
  z.PortNumber = port;
  StatusOpen(kBanner);

  if (!TransferPortOpen(port, speed)) {
    StatusMessage("Unable to open port");
    PauseShowing(kFailurePauseMs, false);
    StatusClose();
    return false;
  }
  auto close_all = [&z] {
    StatusClose();
    TransferPortClose();
    z.EscapeControls = false;  // the receiver's frames go with the plain rule
    z.UseCrc32 = false;        // and with CRC-16 headers
  };
  if (!TransferCarrier()) {
    StatusMessage("Lost carrier");
    PauseShowing(kFailurePauseMs, true);
    close_all();
    return false;
  }

  FoundFile found;
  if (!FileFindInfo(file_name, found)) {
    StatusMessage("Unable to find/open file");
    SenderFinish();
    close_all();
    return false;
  }
  z.FileName = found.name;
  z.FileSize = found.size;
  z.FileDate = found.dos_time;
  StatusFileName(z.FileName);
  StatusFileSize(z.FileSize);
  StatusEstimate(z.FileSize, speed);
  BuildFileOffer();
  z.RxTimeout = TimeoutFor(speed);

  static constexpr uint8_t kStartString[] = {'r', 'z', kCR, 0};
  std::copy(std::begin(kStartString), std::end(kStartString), z.AttnString.begin());
  ZSendString(z.AttnString);
  z.AttnString[0] = 0;
  z.TxHeader = {0, 0, 0, 0};
  StatusMessage("Sending ZRQINIT");
  ZSendHexHeader(kZRQINIT, z.TxHeader);

  if (SenderGetReceiverInit() != 0) {
    close_all();
    return false;
  }
  if (!FileOpenRead(sent_file, file_name)) {
    StatusMessage("Failure to open file");
    ZSendCancel();
    close_all();
    return false;
  }
  // The figure stays sound when the data phase never starts.
  z.StartSeconds = SecondsOfDay();
  int16_t c = SenderSendFile();

  z.Cps = TransferCps(z.FileSize, z.StartSeconds, SecondsOfDay());
  FileClose(sent_file);
  StatusFrame(c);
  char cps[16];
  std::snprintf(cps, sizeof cps, "%4u cps", static_cast<unsigned>(z.Cps));
  StatusMessage(cps);
  if (c == kFileDone && last_file) {
    SenderFinish();
  } else {
    ZSendCancel();
  }
  close_all();
  return true;
}

}  // namespace kiv::zmodem
