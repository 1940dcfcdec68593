#include "zmodem/framing.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "platform/console.h"
#include "zmodem/crc.h"
#include "zmodem/phase_machine.h"
#include "zmodem/status_window.h"
#include "zmodem/transfer_driver.h"
#include "zmodem/transfer_services.h"

namespace kiv::zmodem {

namespace {

constexpr int kTenthMs = 100;
// At most, after binary headers but ZDATA, and after ZCRCW subpackets.
constexpr int kHeaderPauseMs = 500;
constexpr int kCancelGapMs = 100;
constexpr int kStringPauseMs = 2000;  // 0xDE in an attention string
// All the pauses of one attention string together: the sender stops within
// a second of its first bytes, and a string of many pause codes must not
// stall the receiver for minutes each time it goes out.
constexpr int kStringPausesMs = 3000;
constexpr uint8_t kBreakCode = 0xDD;
constexpr uint8_t kPauseCode = 0xDE;
constexpr int kCanLimit = 5;         // CANs that cancel a header search
constexpr int kCanRunAfterZdle = 4;  // CANs after ZDLE that cancel escaped data

constexpr char kHexDigits[] = "0123456789abcdef";

// The bytes ZSendEscaped always escapes: ZDLE, and DLE, XON and XOFF with or
// without bit 7. 0x98 goes raw, as every receiver takes it (ZDLE is 0x18
// alone) and escaping it would lengthen random data by 0.4%. CR is escaped
// only after '@' (the Telenet escape "@ CR").
constexpr std::array<bool, 256> MakeEscapeTable() {
  std::array<bool, 256> table{};
  for (int b : {0x10, 0x11, 0x13}) table[b] = table[b | 0x80] = true;
  table[0x18] = true;
  return table;
}
constexpr std::array<bool, 256> kAlwaysEscaped = MakeEscapeTable();

// For a receiver that asks for it (ESCCTL): every control byte, with or
// without bit 7, as such a receiver drops control bytes that come raw.
constexpr std::array<bool, 256> MakeControlEscapeTable() {
  std::array<bool, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = (b & 0x60) == 0;
  return table;
}
constexpr std::array<bool, 256> kControlsEscaped = MakeControlEscapeTable();

using EscapeTable = std::array<bool, 256>;

const EscapeTable& EscapeTableInUse() {
  return Zm().EscapeControls ? kControlsEscaped : kAlwaysEscaped;
}

// Whether byte goes out as ZDLE and byte ^ 0x40, last being the byte sent
// just before it.
bool NeedsEscape(const EscapeTable& escaped, uint8_t byte, uint8_t last) {
  return escaped[byte] || ((byte & 0x7F) == kCR && (last & 0x7F) == '@');
}

// What the byte after a ZDLE stands for inside data: the data byte, or -1
// for what DecodeEscaped has to judge (a subpacket end, CANs, a bad escape).
constexpr std::array<int16_t, 256> MakeEscapedDataTable() {
  std::array<int16_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = static_cast<int16_t>((c & 0x60) == 0x40 ? c ^ 0x40 : -1);
  table[kZRUB0] = 0x7F;
  table[kZRUB1] = 0xFF;
  return table;
}
constexpr std::array<int16_t, 256> kEscapedData = MakeEscapedDataTable();

// The two checks as one shape, so that headers and subpackets are read by
// the same code for either.
struct Crc16Check {
  static constexpr int kBytes = 2;
  static constexpr bool kShowsLineFaults = true;  // "Got CANned", "Lost carrier"
  uint16_t reg = 0;
  void Update(uint8_t b) { reg = Crc16Update(b, reg); }
  void Update(std::span<const uint8_t> bytes) { reg = Crc16Update(bytes, reg); }
  bool Good() const { return reg == 0; }
};

struct Crc32Check {
  static constexpr int kBytes = 4;
  static constexpr bool kShowsLineFaults = false;
  uint32_t reg = kCrc32Initial;
  void Update(uint8_t b) { reg = Crc32Update(b, reg); }
  void Update(std::span<const uint8_t> bytes) { reg = Crc32Update(bytes, reg); }
  bool Good() const { return reg == kCrc32Residue; }
};

// The rest of ZReadEscaped once its first raw byte (or condition) is read.
ZResult DecodeEscaped(ZResult c) {
  const int16_t timeout = Zm().RxTimeout;
  if (c != ZByte(kZDLE)) return c;
  c = ZReadByte(timeout);
  for (int reads = 1; c == ZByte(kCAN) && reads < kCanRunAfterZdle; ++reads) {
    c = ZReadByte(timeout);
  }
  if (!c.IsByte()) return c;
  if (c.value == kCAN) return ZResultCancel;
  if (IsTerminator(c.value)) return ZEnd(c.value);
  const int16_t data = kEscapedData[c.value];
  return data < 0 ? ZResultError : ZByte(static_cast<uint8_t>(data));
}

// --- Header bodies ---------------------------------------------------------

// What a header byte read as something else than a byte stands for: a
// subpacket end there makes the header a bad one.
ZResult NotAHeaderByte(ZResult c) { return c.IsSubpacketEnd() ? ZResultError : c; }

// The type, the four header bytes and the check, each byte read by
// ReadByte (hex digit pairs or escaped bytes): the type, a cancel (a ZCAN
// header, or CANs in place of a byte), an error or a condition.
template <typename Check, ZResult (*ReadByte)()>
ZResult ReceiveHeaderBody(ZHeader& header) {
  ZmodemState& z = Zm();
  ZResult c = ReadByte();
  if (!c.IsByte()) return NotAHeaderByte(c);
  const uint8_t type = c.value;
  z.RxType = type;
  Check crc;
  crc.Update(type);
  for (uint8_t& b : header) {
    c = ReadByte();
    if (!c.IsByte()) return NotAHeaderByte(c);
    b = c.value;
    crc.Update(b);
  }
  for (int i = 0; i < Check::kBytes; ++i) {
    c = ReadByte();
    if (!c.IsByte()) return NotAHeaderByte(c);
    crc.Update(c.value);
  }
  if (!crc.Good()) {
    CountError();
    return ZResultError;
  }
  return type == kZCAN ? ZResultCancel : ZFrame(type);
}

ZResult ReceiveHexHeader(ZHeader& header) {
  const ZResult c = ReceiveHeaderBody<Crc16Check, ZReadHexByte>(header);
  if (c.got != Got::kFrame && c.got != Got::kCancel) return c;
  // The line end: CR and LF (either may carry parity), or whatever one byte
  // follows when the CR is missing.
  if (ZReadByte(1) == ZByte(kCR)) ZReadByte(1);
  return c;
}

template <typename Check>
ZResult ReceiveBinaryHeader(ZHeader& header) {
  return ReceiveHeaderBody<Check, ZReadEscaped>(header);
}

// --- Finding a header -------------------------------------------------------

// The search for a header through line noise, one function per state: the
// start of a header ('*'), ZDLE and its kind letter, and the header itself;
// CANs on the way, five in a row without other bytes between, cancel.
enum class Search { kStart, kCan, kGarbage, kPad, kKind, kDone };

struct HeaderSearch {
  ZHeader& header;
  int32_t garbage_left;  // bytes of noise still allowed: twice the line speed
  int cans_left = kCanLimit;
};

using Found = Transition<Search, ZResult>;

Found Give(ZResult result) { return {Search::kDone, result}; }

// Each restart of the search looks at the local keyboard first.
Found SearchStart(HeaderSearch&) {
  ZmodemState& z = Zm();
  if (ZLocalEscape()) {
    ZSendCancel();
    StatusMessage("Cancelled from keyboard");
    return Give(ZResultCancel);
  }
  z.RxFrameKind = 0;
  z.RxType = 0;
  const ZResult c = ZReadByte7();
  if (c == ZByte(kZPAD)) return {Search::kPad};
  if (!c.IsByte()) return Give(c);
  return {c == ZByte(kCAN) ? Search::kCan : Search::kGarbage};
}

// A CAN: look 0.1 s, raw, at what follows. ZCRCW there is the end of a
// subpacket where a header was wanted.
Found SearchCan(HeaderSearch& s) {
  if (--s.cans_left <= 0) return Give(ZResultCancel);
  const ZResult c = ZReadByte(1);
  if (c == ZResultTimeout) return {Search::kStart};
  if (c == ZResultNoCarrier) return Give(c);
  if (c == ZByte(kZCRCW)) return Give(ZResultError);
  if (c == ZByte(kCAN)) {
    if (--s.cans_left <= 0) return Give(ZResultCancel);
    return {Search::kStart};
  }
  return {Search::kPad};
}

// A byte that starts no header; it renews the allowance of CANs.
Found SearchGarbage(HeaderSearch& s) {
  if (--s.garbage_left < 0) {
    CountError();
    StatusMessage("Header is FUBAR");
    return Give(ZResultError);
  }
  s.cans_left = kCanLimit;
  return {Search::kStart};
}

// After '*': more of them, then ZDLE. That ZDLE is a CAN as well and counts
// as one: a cancel that follows a '*' of the stream (stale data is searched
// after each ZRPOS) must still end the transfer at the fifth CAN.
Found SearchPad(HeaderSearch& s) {
  s.cans_left = kCanLimit;
  ZResult c;
  do {
    c = ZReadByte7();
  } while (c == ZByte(kZPAD));
  if (c == ZByte(kZDLE)) {
    --s.cans_left;
    return {Search::kKind};
  }
  if (!c.IsByte()) return Give(c);
  return {Search::kGarbage};
}

struct HeaderKind {
  uint8_t letter;
  ZResult (*read)(ZHeader&);
};

constexpr HeaderKind kHeaderKinds[] = {
    {kZBIN32, ReceiveBinaryHeader<Crc32Check>},
    {kZBIN, ReceiveBinaryHeader<Crc16Check>},
    {kZHEX, ReceiveHexHeader},
};

// After ZDLE: the kind letter, and the header of that kind.
Found SearchKind(HeaderSearch& s) {
  ZmodemState& z = Zm();
  const ZResult c = ZReadByte7();
  for (const HeaderKind& kind : kHeaderKinds) {
    if (c != ZByte(kind.letter)) continue;
    z.RxFrameKind = kind.letter;
    const ZResult result = kind.read(s.header);
    z.RxPosition = ZHeaderValue(s.header);
    return Give(result);
  }
  if (c == ZByte(kCAN)) return {Search::kCan};
  if (!c.IsByte()) return Give(c);
  return {Search::kGarbage};
}

constexpr std::array<StateFunction<HeaderSearch, Search, ZResult>, 5> kSearchStates = {
    SearchStart, SearchCan, SearchGarbage, SearchPad, SearchKind};

// --- Data subpackets -------------------------------------------------------

// The bulk of a subpacket is decoded straight from the receive queue, with
// no call per byte: the byte-at-a-time path (ZReadEscaped) costs several
// calls per byte and held the receiver to a third of the line's speed. It
// takes plain bytes and whole escapes of data bytes only and stops before
// anything else, which ZReadEscaped then reads and judges as ever.
struct Decoded {
  size_t taken = 0;   // bytes of the line's
  size_t stored = 0;  // data bytes they gave
};

Decoded DecodeInto(std::span<const uint8_t> in, std::span<uint8_t> out) {
  const uint8_t* p = in.data();
  const uint8_t* const end = p + in.size();
  uint8_t* o = out.data();
  uint8_t* const out_end = o + out.size();
  while (p < end && o < out_end) {
    if (*p != kZDLE) {
      *o++ = *p++;
      continue;
    }
    if (end - p < 2) break;  // its partner has not come yet
    const int16_t value = kEscapedData[p[1]];
    if (value < 0) break;
    *o++ = static_cast<uint8_t>(value);
    p += 2;
  }
  return {static_cast<size_t>(p - in.data()), static_cast<size_t>(o - out.data())};
}

// Decodes what the receive queue holds into out, adding it to the check;
// the count of data bytes stored.
template <typename Check>
size_t DecodeQueued(std::span<uint8_t> out, Check& crc) {
  size_t stored = 0;
  while (stored < out.size()) {
    std::span<const uint8_t> run = TransferInputRun();
    if (run.empty()) break;
    Decoded d = DecodeInto(run, out.subspan(stored));
    crc.Update(out.subspan(stored, d.stored));
    TransferInputTaken(d.taken);
    stored += d.stored;
    if (d.taken < run.size()) break;  // out is full, or ZReadEscaped is wanted
  }
  return stored;
}

// What a result other than a byte or a subpacket end means inside data.
template <typename Check>
ZResult DataFault(ZResult c) {
  switch (c.got) {
    case Got::kCancel:
      if (Check::kShowsLineFaults) StatusMessage("Got CANned");
      return c;
    case Got::kTimeout:
      return c;
    case Got::kNoCarrier:
      if (Check::kShowsLineFaults) StatusMessage("Lost carrier");
      return c;
    default:
      StatusMessage("Debris");
      TransferPurgeInput();
      return ZResultError;
  }
}

bool IsFlowControl(uint8_t c) { return (c & 0x7F) == kXON || (c & 0x7F) == kXOFF; }

// The first byte of a subpacket. A hex header ends with CR, LF and XON.
// Senders always escape XON and XOFF, so a raw one before the first byte is
// that flow-control byte left over from the header, not data.
ZResult FirstDataByte() {
  const int16_t timeout = Zm().RxTimeout;
  ZResult c = ZReadByte(timeout);
  while (c.IsByte() && IsFlowControl(c.value)) c = ZReadByte(timeout);
  return DecodeEscaped(c);
}

// A subpacket into buffer; with more, the RxCount bytes a time-out left
// there are its start.
template <typename Check>
ZResult ReceiveSubpacket(uint8_t* buffer, int max_length, bool more) {
  ZmodemState& z = Zm();
  Check crc;
  if (!more) z.RxCount = 0;
  z.RxCount = static_cast<uint16_t>(std::min<int>(z.RxCount, max_length));
  crc.Update(std::span<const uint8_t>(buffer, z.RxCount));
  int room = max_length - z.RxCount;
  ZResult c = z.RxCount == 0 ? FirstDataByte() : ZReadEscaped();
  for (;;) {
    if (c.IsByte()) {
      if (--room < 0) {
        StatusMessage("Long packet");
        return ZResultError;
      }
      buffer[z.RxCount++] = c.value;
      crc.Update(c.value);
      const size_t n =
          DecodeQueued(std::span<uint8_t>(buffer + z.RxCount, static_cast<size_t>(room)), crc);
      z.RxCount = static_cast<uint16_t>(z.RxCount + n);
      room -= static_cast<int>(n);
      c = ZReadEscaped();
      continue;
    }
    if (!c.IsSubpacketEnd()) return DataFault<Check>(c);
    // The terminator and the check bytes. A result that is not a byte in
    // place of a check byte is taken as if it had come in place of data.
    const ZResult end = c;
    crc.Update(end.value);
    int i = 0;
    for (; i < Check::kBytes; ++i) {
      c = ZReadEscaped();
      if (!c.IsByte()) break;
      crc.Update(c.value);
    }
    if (i < Check::kBytes) continue;
    if (!crc.Good()) {
      CountError();
      return ZResultError;
    }
    return end;
  }
}

// --- Sending ---------------------------------------------------------------

// Subpacket data is escaped straight into the transmit queue's free space,
// a table look-up and a store or two per byte, where ZSendEscaped costs a
// few calls per byte and held the sender below the line's speed.
struct Escaped {
  size_t taken = 0;  // data bytes
  size_t used = 0;   // bytes of room filled
  uint8_t last = 0;  // the last byte put
};

// Fills room while it has space for an escaped byte.
Escaped EscapeInto(std::span<const uint8_t> data, std::span<uint8_t> room,
                   const EscapeTable& escaped, uint8_t last) {
  const uint8_t* p = data.data();
  const uint8_t* const end = p + data.size();
  uint8_t* o = room.data();
  uint8_t* const room_end = o + room.size();
  while (p < end && room_end - o >= 2) {
    uint8_t byte = *p++;
    if (NeedsEscape(escaped, byte, last)) {
      *o++ = kZDLE;
      byte ^= 0x40;
    }
    *o++ = byte;
    last = byte;
  }
  return {static_cast<size_t>(p - data.data()), static_cast<size_t>(o - room.data()), last};
}

// ZSendEscaped for every byte of data. Where less than two bytes of room are
// left before the queue's end (or it is full), one byte goes through
// ZSendEscaped, which makes room.
void SendEscapedRun(std::span<const uint8_t> data) {
  ZmodemState& z = Zm();
  const EscapeTable& escaped = EscapeTableInUse();
  while (!data.empty()) {
    std::span<uint8_t> room = TransferOutputRoom();
    if (room.size() < 2) {
      ZSendEscaped(data.front());
      data = data.subspan(1);
      continue;
    }
    Escaped e = EscapeInto(data, room, escaped, z.LastSent);
    TransferOutputAdded(e.used);
    z.LastSent = e.last;
    data = data.subspan(e.taken);
  }
}

void PutHexCrc16(uint16_t reg) {
  ZSendHexByte(static_cast<uint8_t>(reg >> 8));
  ZSendHexByte(static_cast<uint8_t>(reg));
}

// The CRC-16 to send: the register after the covered bytes and two zeros.
uint16_t Crc16Finish(uint16_t reg) { return Crc16Update(0, Crc16Update(0, reg)); }

void SendEscapedCrc16(uint16_t reg) {
  reg = Crc16Finish(reg);
  ZSendEscaped(static_cast<uint8_t>(reg >> 8));
  ZSendEscaped(static_cast<uint8_t>(reg));
}

void SendEscapedCrc32(uint32_t reg) {
  reg = ~reg;
  for (int i = 0; i < 4; ++i) ZSendEscaped(static_cast<uint8_t>(reg >> (8 * i)));
}

}  // namespace

// --- Reading bytes -----------------------------------------------------------

ZResult ZReadByte(int16_t tenths) {
  // A count of 0 or less still waits one tenth, as a count of 1 does.
  int left = std::max<int>(tenths, 1);
  for (;;) {
    if (!TransferCarrier()) return ZResultNoCarrier;
    if (TransferCharReady()) return ZByte(TransferGetByte());
    if (left-- == 0) return ZResultTimeout;
    TransferWaitByte(kTenthMs);
  }
}

ZResult ZReadByte7() {
  for (;;) {
    const ZResult c = ZReadByte(Zm().RxTimeout);
    if (!c.IsByte()) return c;
    const uint8_t b = c.value & 0x7F;
    if (b != kXON && b != kXOFF) return ZByte(b);
  }
}

ZResult ZReadEscaped() { return DecodeEscaped(ZReadByte(Zm().RxTimeout)); }

ZResult ZReadHexByte() {
  auto digit = [](uint8_t c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  const ZResult high = ZReadByte7();
  if (!high.IsByte()) return high;
  const ZResult low = ZReadByte7();
  if (!low.IsByte()) return low;
  const int h = digit(high.value), l = digit(low.value);
  if (h < 0 || l < 0) return ZResultError;
  return ZByte(static_cast<uint8_t>(h * 16 + l));
}

// --- The header search -------------------------------------------------------

ZResult ZReceiveHeader(ZHeader& header) {
  HeaderSearch search{header, 2 * Zm().ConnectSpeed};
  return RunPhase(search, Found{Search::kStart}, kSearchStates);
}

namespace {

ZResult ReceiveData(uint8_t* buffer, int max_length, bool more) {
  const bool crc32 = Zm().RxFrameKind == kZBIN32;
  StatusBlockCheck(crc32);
  return crc32 ? ReceiveSubpacket<Crc32Check>(buffer, max_length, more)
               : ReceiveSubpacket<Crc16Check>(buffer, max_length, more);
}

}  // namespace

ZResult ZReceiveData(uint8_t* buffer, int max_length) {
  return ReceiveData(buffer, max_length, false);
}

ZResult ZReceiveMoreData(uint8_t* buffer, int max_length) {
  return ReceiveData(buffer, max_length, true);
}

namespace {

// A header's first bytes come in one piece with its '*': a few 10 ms looks
// for them are plenty.
constexpr int kHeaderStartLooks = 10;
constexpr int kHeaderStartGapMs = 10;

// Whether bytes (bit 7 cleared, XON and XOFF passed over, as the header
// search reads them) begin a header; nullopt while too few have come to
// tell.
std::optional<bool> BeginsHeader(std::span<const uint8_t> bytes) {
  size_t i = 0;
  auto next = [&]() -> std::optional<uint8_t> {
    for (; i < bytes.size(); ++i) {
      const uint8_t b = bytes[i] & 0x7F;
      if (b != kXON && b != kXOFF) return bytes[i++] & 0x7F;
    }
    return std::nullopt;
  };
  std::optional<uint8_t> c = next();
  if (c != kZPAD) return c.has_value() ? std::optional<bool>(false) : std::nullopt;
  while (c == kZPAD) c = next();
  if (!c) return std::nullopt;
  if (c != kZDLE) return false;
  c = next();
  if (!c) return std::nullopt;
  return std::any_of(std::begin(kHeaderKinds), std::end(kHeaderKinds),
                     [&](const HeaderKind& kind) { return kind.letter == *c; });
}

}  // namespace

Ahead ZLookAhead() {
  for (int left = std::max<int>(Zm().RxTimeout, 1); !TransferCharReady(); --left) {
    if (left == 0 || !TransferCarrier()) return Ahead::kNothing;
    TransferWaitByte(kTenthMs);
  }
  std::optional<bool> header = BeginsHeader(TransferInputRun());
  for (int look = 0; !header && look < kHeaderStartLooks; ++look) {
    TransferPause(kHeaderStartGapMs);
    header = BeginsHeader(TransferInputRun());
  }
  return header.value_or(false) ? Ahead::kHeader : Ahead::kOther;
}

// --- Sending -----------------------------------------------------------------

void ZSendEscaped(uint8_t byte) {
  ZmodemState& z = Zm();
  if (NeedsEscape(EscapeTableInUse(), byte, z.LastSent)) {
    TransferPutByte(kZDLE);
    byte ^= 0x40;
  }
  TransferPutByte(byte);
  z.LastSent = byte;
}

void ZSendHexByte(uint8_t byte) {
  TransferPutByte(static_cast<uint8_t>(kHexDigits[byte >> 4]));
  TransferPutByte(static_cast<uint8_t>(kHexDigits[byte & 0x0F]));
}

void ZSendHexHeader(uint8_t type, const ZHeader& header) {
  for (uint8_t b : {kZPAD, kZPAD, kZDLE, kZHEX}) TransferPutByte(b);
  uint16_t crc = Crc16Update(type, 0);
  ZSendHexByte(type);
  for (uint8_t b : header) {
    ZSendHexByte(b);
    crc = Crc16Update(b, crc);
  }
  PutHexCrc16(Crc16Finish(crc));
  TransferPutByte(kCR);
  // A link that drops control bytes drops the LF too; with bit 7 set (as
  // lrzsz always sends it) it passes, and readers take the line end without
  // bit 7.
  TransferPutByte(Zm().EscapeControls ? kLF | 0x80 : kLF);
  // The XON restarts a sender that took a stray XOFF; the last frames of a
  // session (ZFIN) and acknowledgements go without it.
  if (type != kZFIN && type != kZACK) TransferPutByte(kXON);
  if (!TransferCarrier()) TransferPurgeOutput();
}

void ZSendBinaryHeader(uint8_t type, const ZHeader& header) {
  const bool crc32 = Zm().UseCrc32;
  TransferPutByte(kZPAD);
  TransferPutByte(kZDLE);
  TransferPutByte(crc32 ? kZBIN32 : kZBIN);
  ZSendEscaped(type);
  for (uint8_t b : header) ZSendEscaped(b);
  if (crc32) {
    uint32_t crc = Crc32Update(type, kCrc32Initial);
    for (uint8_t b : header) crc = Crc32Update(b, crc);
    SendEscapedCrc32(crc);
  } else {
    uint16_t crc = Crc16Update(type, 0);
    for (uint8_t b : header) crc = Crc16Update(b, crc);
    SendEscapedCrc16(crc);
  }
  if (type != kZDATA) TransferAwaitPeer(kHeaderPauseMs);
}

void ZSendData(const uint8_t* buffer, int length, uint8_t terminator) {
  const std::span<const uint8_t> data(buffer, static_cast<size_t>(std::max(length, 0)));
  SendEscapedRun(data);
  TransferPutByte(kZDLE);
  TransferPutByte(terminator);
  if (Zm().UseCrc32) {
    SendEscapedCrc32(Crc32Update(terminator, Crc32Update(data, kCrc32Initial)));
  } else {
    SendEscapedCrc16(Crc16Update(terminator, Crc16Update(data, 0)));
  }
  // A ZCRCW subpacket waits for the receiver's answer: the XON restarts a
  // receiver's side that took a stray XOFF.
  if (terminator == kZCRCW) {
    TransferPutByte(kXON);
    TransferAwaitPeer(kHeaderPauseMs);
  }
}

void ZStoreHeader(uint32_t value) {
  ZHeader& h = Zm().TxHeader;
  for (int i = 0; i < 4; ++i) h[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t ZHeaderValue(const ZHeader& header) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | header[i];
  return v;
}

void ZSendCancel() {
  TransferPurgeOutput();
  for (int i = 0; i < 8; ++i) {
    TransferPutByte(kCAN);
    TransferPause(kCancelGapMs);
  }
  for (int i = 0; i < 10; ++i) TransferPutByte(kBS);
}

void ZSendString(std::span<const uint8_t> text) {
  const size_t n = std::min<size_t>(text.size(), kAttnStringSize);
  int pauses_left_ms = kStringPausesMs;
  for (size_t i = 0; i < n && text[i] != 0; ++i) {
    if (text[i] == kBreakCode) {
      TransferSendBreak();
    } else if (text[i] == kPauseCode) {
      const int ms = std::min(kStringPauseMs, pauses_left_ms);
      pauses_left_ms -= ms;
      if (ms > 0) TransferPause(ms);
      if (!TransferCarrier()) return;  // the caller has gone
    } else {
      TransferPutByte(text[i]);
    }
  }
}

void CountError() {
  ZmodemState& z = Zm();
  ++z.ErrorCount;
  StatusErrors(static_cast<uint16_t>(z.ErrorCount));
}

void ShowThroughput() {
  ZmodemState& z = Zm();
  z.Cps = StatusFileEnded();
  StatusCps(z.Cps);
}

bool ZLocalEscape() {
  platform::Console& console = TransferConsole();
  if (!console.KeyWaiting()) return false;
  uint8_t key = console.ReadKey();
  // An extended key is 0 and its scan code; drop both, so the scan code is
  // never taken for a key of its own.
  if (key == 0 && console.KeyWaiting()) console.ReadKey();
  return key == kESC;
}

}  // namespace kiv::zmodem
