// The Zmodem receiver. One call takes a whole batch: ZRINIT invites an offer,
// each ZFILE is answered with ZRPOS (from 0, or from the end of a partial
// file being resumed) or with ZSKIP (a file that is already there), the data
// subpackets go to disk as they arrive, and the sender's ZFIN is answered
// with ZFIN before its "OO".
//
// Every subpacket is written before it is acknowledged and before the next
// one is read. The receive buffer takes subpackets of up to 8 KiB, the size
// that senders pick when our ZRINIT leaves the length to them.
#include "zmodem/receiver.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "platform/ascii_case.h"
#include "platform/clock.h"
#include "platform/dos_files.h"
#include "zmodem/framing.h"
#include "zmodem/status_window.h"
#include "zmodem/transfer_driver.h"
#include "zmodem/transfer_file.h"
#include "zmodem/transfer_services.h"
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

// The ZFILE subpacket: name, NUL, size, one separator, octal date.
constexpr size_t kMaxOfferedName = 255;
constexpr size_t kOfferTextEnd = 1024;  // the size is read no further than this

// ReceiverFileHeader's results besides 0 and -1.
constexpr int16_t kSkipped = kZSKIP;

// The file being received: opened by ReceiverFileHeader, closed by
// ReceiverFiles after the data phase.
TransferFile received_file;

int16_t ReadHeader() {
  StatusRefresh();  // what changed just before a wait is on the screen during it
  int16_t c = ZReceiveHeader(Zm().RxHeader);
  StatusFrame(c);
  return c;
}

void SendHex(uint8_t type) { ZSendHexHeader(type, Zm().TxHeader); }

void SendAttention() { ZSendString(Zm().AttnString); }

void CountError() {
  ZmodemState& z = Zm();
  ++z.ErrorCount;
  StatusErrors(static_cast<uint16_t>(z.ErrorCount));
}

bool IsSubpacketEnd(int16_t c) { return c >= ZEndCrcE && c <= ZEndCrcW; }

// --- The offer -----------------------------------------------------------------

struct Offer {
  std::string name;  // as offered, letters in upper case
  int32_t size = 0;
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
  for (; i < count && i < kMaxOfferedName && data[i] != 0; ++i) {
    offer.name += platform::UpperAscii(static_cast<char>(data[i]));
  }
  ++i;  // the NUL
  // Every byte counts as its value less '0': a size is taken as it comes.
  uint32_t size = 0;
  for (; i < count && i < kOfferTextEnd && data[i] != ' ' && data[i] != 0; ++i) {
    size = size * 10 + static_cast<uint32_t>(data[i] - '0');
  }
  offer.size = static_cast<int32_t>(size);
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
    if (ReadHeader() == kZFIN) break;
  }
}

// Up to four ZFINs, each answered by the sender's "OO" or by nothing.
void ReceiverFinish() {
  ZStoreHeader(Zm().RxPosition);
  TransferPurgeInput();
  for (int tries = 0; tries < kFinishTries; ++tries) {
    SendHex(kZFIN);
    int16_t c = ZReadByte(kFinishWait);
    if (c < 0) return;
    if (c == 'O') {
      ZReadByte(kSecondOWait);
      TransferPurgeInput();
      return;
    }
    TransferPurgeInput();
  }
}

// Sends ZRINIT (or ZSKIP once after a skipped file) and reads what the
// sender has to say: ZFILE with the offer in RxBuffer, ZCOMPL when the
// sender is done (ReceiverFinish is due), or a failure. ZRINIT goes out
// again after each time-out or bad header. Until the sender has spoken (the
// caller may take a while to start the upload) it is repeated every 10 s.
int16_t ReceiverInit(bool sender_spoke) {
  ZmodemState& z = Zm();
  z.AttnString.fill(0);
  z.ErrorCount = 0;
  int resends = sender_spoke ? kSilenceLimit : kInitResends;
  for (;; --resends) {
    if (!TransferCarrier()) {
      StatusMessage("Lost carrier");
      return ZResultError;
    }
    z.TxHeader = {0, 0, 0, kReceiverFlags};
    SendHex(z.InitFrameType);
    if (z.InitFrameType == kZSKIP) z.InitFrameType = kZRINIT;

    bool resend = false;
    while (!resend) {
      int16_t c = ReadHeader();
      if (!sender_spoke && c != ZResultTimeout) {
        sender_spoke = true;
        z.RxTimeout = kSilenceTenths;
        resends = kSilenceLimit;
      }
      switch (c) {
        case kZFILE:
          z.FileOption = z.RxHeader[kZF0];
          z.InitFrameType = kZRINIT;
          c = ZReceiveData(z.RxBuffer.data(), kRxBufferSize);
          StatusFrame(c);
          if (c == ZEndCrcW) return kZFILE;
          SendHex(kZNAK);
          break;
        case kZSINIT:
          c = ZReceiveData(z.AttnString.data(), kAttnStringSize);
          SendHex(c == ZEndCrcW ? kZACK : kZNAK);
          break;
        case kZFREECNT: {
          int64_t free = platform::FreeSpace(".");
          ZStoreHeader(static_cast<int32_t>(static_cast<uint32_t>(
              std::clamp<int64_t>(free, 0, UINT32_MAX))));
          SendHex(kZACK);
          break;
        }
        case kZCOMMAND:
          c = ZReceiveData(z.RxBuffer.data(), kRxBufferSize);
          if (c == ZEndCrcW) {
            RefuseCommand();
            return kZCOMPL;
          }
          SendHex(kZNAK);
          break;
        case kZCOMPL:
        case kZFIN:
          return kZCOMPL;
        case kZCAN:
        case ZResultNoCarrier:
          return c;
        default:
          if (resends == 0) {
            StatusMessage("Timeout");
            return ZResultError;
          }
          resend = true;
          break;
      }
    }
  }
}

// --- One file --------------------------------------------------------------------

// 0 when the file is open for the data at RxStartPosition, kSkipped when it
// is already there, -1 when it can be neither created nor resumed.
int16_t ReceiverFileHeader() {
  ZmodemState& z = Zm();
  z.FileSize = 0;
  Offer offer = ReadOffer();
  bool acceptable = AcceptableReceivedName(offer.name, z.FileName);
  z.FileSize = offer.size;
  z.FileDate = OctalToFileDate(offer.date);
  const std::string path = z.ReceiveDir + z.FileName;
  if (!acceptable) {
    StatusMessage("Unable to create " + z.FileName);
    return ZResultError;
  }

  FoundFile existing;
  if (FileFindInfo(path, existing)) {
    if (z.FileOption != kZCRESUM || z.FileSize <= existing.size) {
      StatusFileName(z.FileName);
      StatusMessage("File is already complete");
      return kSkipped;
    }
    z.RxStartPosition = existing.size;
    if (!FileOpenUpdate(received_file, path)) {
      StatusMessage("Error opening " + z.FileName);
      return ZResultError;
    }
    if (!FileSeekTo(received_file, existing.size)) {
      StatusMessage("Error positioning file");
      return ZResultError;
    }
    StatusMessage("Recovering");
  } else {
    z.RxStartPosition = 0;
    // Exclusive: a name that a hidden file, a directory or anything else
    // already holds is refused rather than emptied.
    if (!FileCreate(received_file, path)) {
      StatusMessage("Unable to create " + z.FileName);
      return ZResultError;
    }
  }
  StatusFileName(z.FileName);
  StatusFileSize(z.FileSize);
  StatusEstimate(z.FileSize, z.LineSpeed);
  return 0;
}

// Writes the subpacket in RxBuffer at the end of the file; ESC on the local
// keyboard cancels the transfer instead.
int16_t ReceiverWriteBlock(int32_t& position) {
  ZmodemState& z = Zm();
  if (ZLocalEscape()) {
    StatusMessage("Aborted from keyboard");
    ZSendCancel();
    return ZResultError;
  }
  bool written = FileWriteBlock(received_file, z.RxBuffer.data(), z.RxCount);
  position += z.RxCount;
  if (!written) {
    StatusMessage("Disk write error");
    return ZResultError;
  }
  return 0;
}

// Takes one retry; false when none is left.
bool Retry(int& retries) { return --retries >= 0; }

// The data phase of one file: ZEOF when it is complete, kSkipped, or -1.
int16_t ReceiverFileData() {
  ZmodemState& z = Zm();
  z.ErrorCount = 0;
  int16_t c = ReceiverFileHeader();
  if (c != 0) {
    if (c == kSkipped) z.InitFrameType = kZSKIP;
    return c;
  }
  int retries = kFileRetries;
  int silences = kSilenceLimit;
  int32_t pos = z.RxStartPosition;
  z.RxPosition = z.RxStartPosition;
  z.StartSeconds = SecondsOfDay();
  z.Cps = 0;

  // After a fault the sender's stale stream is searched for a header until
  // our new ZRPOS takes effect, and data can hold what looks like the start
  // of one (from a sender that escapes every control byte, '*' then an
  // escaped 0x03 reads "*", ZDLE, 'C'). A bad header that soon after such a
  // ZRPOS is taken for one of those and passed over, a few at most, so that
  // each does not ask again and restart the sender once more.
  bool stale_follows = false;
  int stale_headers = 0;
  int64_t asked_ms = 0;
  enum class Step { kAskForData, kNextHeader, kData };
  Step step = Step::kAskForData;
  for (;;) {
    switch (step) {
      case Step::kAskForData:
        ZStoreHeader(pos);
        SendHex(kZRPOS);
        stale_headers = stale_follows ? kStaleHeaderLimit : 0;
        stale_follows = false;
        asked_ms = TransferClock().Milliseconds();
        step = Step::kNextHeader;
        break;

      case Step::kNextHeader:
        c = ReadHeader();
        if (c == ZResultError && stale_headers > 0 &&
            TransferClock().Milliseconds() - asked_ms < kStaleWindowMs) {
          --stale_headers;
        } else if (c == kZDATA && z.RxPosition == pos) {
          stale_headers = 0;
          step = Step::kData;
        } else if (c == kZDATA) {
          CountError();
          if (!Retry(retries)) return ZResultError;
          StatusMessage("Bad position");
          SendAttention();
          stale_follows = true;
          step = Step::kAskForData;
        } else if (c == kZNAK || c == ZResultTimeout) {
          if (!Retry(c == kZNAK ? retries : silences)) return ZResultError;
          StatusPosition(pos);
          step = Step::kAskForData;
        } else if (c == kZFILE) {
          ZReceiveData(z.RxBuffer.data(), kRxBufferSize);  // the offer again
          stale_follows = true;
          step = Step::kAskForData;
        } else if (c == kZEOF) {
          if (z.RxPosition == pos) return kZEOF;
        } else if (c == ZResultError) {
          if (!Retry(retries)) return ZResultError;
          StatusPosition(pos);
          SendAttention();
          stale_follows = true;
          step = Step::kAskForData;
        } else {
          return ZResultError;  // ZCAN, carrier lost, anything else
        }
        break;

      case Step::kData:
        c = ZReceiveData(z.RxBuffer.data(), kRxBufferSize);
        StatusFrame(c);
        if (IsSubpacketEnd(c)) {
          retries = kFileRetries;
          silences = kSilenceLimit;
          if (ReceiverWriteBlock(pos) != 0) return ZResultError;
          StatusPosition(pos);
          if (c == ZEndCrcW || c == ZEndCrcQ) {
            ZStoreHeader(pos);
            SendHex(kZACK);
          }
          // ZCRCG and ZCRCQ go on with data; ZCRCE and ZCRCW end the frame.
          if (c == ZEndCrcW || c == ZEndCrcE) step = Step::kNextHeader;
        } else if (c == ZResultTimeout) {
          if (!Retry(silences)) return ZResultError;
          step = Step::kAskForData;
        } else if (c == kZCAN || c == ZResultNoCarrier) {
          return ZResultError;
        } else {
          CountError();
          if (!Retry(retries)) return ZResultError;
          SendAttention();
          stale_follows = true;
          step = Step::kAskForData;
        }
        break;
    }
  }
}

// Files until the sender says it is done: 0, or the failure.
int16_t ReceiverFiles() {
  ZmodemState& z = Zm();
  StatusMessage("Receiving...");
  for (;;) {
    if (!TransferCarrier()) return ZResultError;
    int16_t c = ReceiverFileData();
    StatusFrame(c);
    if (c == kSkipped) {
      z.Cps = 0;  // nothing was received: "File is already complete" stays shown
    } else {
      z.Cps = TransferCps(z.FileSize, z.StartSeconds, SecondsOfDay());
      // A partial file from a failed transfer keeps the offered date too; a
      // later offer with ZF0 = 3 resumes it.
      FileSetTime(received_file, z.FileDate);
      std::string cps = std::to_string(z.Cps);
      if (cps.size() < 4) cps.insert(0, 4 - cps.size(), ' ');
      StatusMessage(cps + " cps");
    }
    FileClose(received_file);
    if (c != kZEOF && c != kSkipped) return c;
    c = ReceiverInit(true);
    StatusFrame(c);
    if (c == kZCOMPL) {
      ReceiverFinish();
      return 0;
    }
    if (c != kZFILE) return ZResultError;
  }
}

}  // namespace

bool ZmodemReceiveFiles(const std::string& directory, int16_t port, int32_t speed) {
  ZmodemState& z = Zm();
  z.LineSpeed = speed;
  z.PortNumber = port;
  StatusOpen(kTitle);
  StatusMessage("Initializing...");
  if (!TransferPortOpen(port, speed)) {
    StatusPortFailure(port, speed);
    TransferClock().Sleep(kPortFailurePauseMs);
    StatusClose();
    return false;
  }
  z.ReceiveDir = directory;
  if (!directory.empty() && directory.back() != '\\' && directory.back() != '/') {
    z.ReceiveDir += '\\';
  }
  z.RxTimeout = kHeaderTimeout;
  z.InitFrameType = kZRINIT;

  int16_t c = ReceiverInit(false);
  bool done = false;
  if (c == kZCOMPL) {
    // A sender with nothing to send still waits for our ZFIN before its "OO".
    ReceiverFinish();
    done = true;
  } else if (c == kZFILE) {
    done = ReceiverFiles() == 0;
  }
  FileClose(received_file);
  if (!done) {
    TransferPurgeOutput();
    StatusMessage("Sending CAN");
    ZSendCancel();
  }
  StatusMessage("Restoring async params");
  TransferPortClose();
  StatusClose();
  return done;
}

}  // namespace kiv::zmodem
