/*
 * Turns monitor messages into byte frames and back. EncodeMonitorMessage picks the Encode overload
 * for the variant's type, which gathers a payload in a FrameWriter and closes it with AppendFrame.
 * In the other direction Feed collects bytes and Next checks a frame's header, waits for its whole
 * payload and hands that to Decode, which accepts it only if a PayloadReader uses it up exactly.
 * The first bad frame sets failed_, after which Feed and Next do nothing.
 */
#include "platform/monitor_protocol.h"

#include <algorithm>

namespace kiv::platform {
namespace {

constexpr size_t kHeaderSize = 3;
// The magic's 6 bytes, then version and purpose: 8 in all.
constexpr size_t kHelloSize = kMonitorMagic.size() + 2;
// Two bytes a cell, so 80 by 25 cells take 4000, which must stay within kMonitorMaxPayload or the
// decoder would refuse the frame.
constexpr size_t kScreenSize = kScreenColumns * kScreenRows * 2;
constexpr size_t kRowSize = 1 + kScreenColumns * 2;
constexpr size_t kCursorSize = 3;
constexpr size_t kShortText = 255;  // a u8-length string

// Builds one frame's payload, then wraps it in its header.
class FrameWriter {
 public:
  void U8(uint8_t v) { payload_.push_back(v); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v >> 8));
    U8(static_cast<uint8_t>(v));
  }
  void I32(int32_t v) {
    // Shifting the unsigned form keeps the bit pattern: -1 goes out as four 0xFF bytes and I32 in
    // the reader restores it.
    auto u = static_cast<uint32_t>(v);
    U16(static_cast<uint16_t>(u >> 16));
    U16(static_cast<uint16_t>(u));
  }
  void Bytes(std::string_view s) { payload_.insert(payload_.end(), s.begin(), s.end()); }
  void ShortText(std::string_view s) {
    // The cut comes before the size is written, so the length always fits its one byte and matches
    // the bytes that follow.
    s = s.substr(0, kShortText);
    U8(static_cast<uint8_t>(s.size()));
    Bytes(s);
  }
  void Cells(std::span<const Cell> cells) {
    for (Cell c : cells) {
      U8(c.ch);
      U8(c.attr);
    }
  }
  // The length field has 16 bits, so a payload must stay below 65536 bytes. Clearing the payload
  // lets one writer build several frames in a row, as the keys encoder does.
  void AppendFrame(MonitorType type, std::vector<uint8_t>& out) {
    out.push_back(static_cast<uint8_t>(type));
    out.push_back(static_cast<uint8_t>(payload_.size() >> 8));
    out.push_back(static_cast<uint8_t>(payload_.size()));
    out.insert(out.end(), payload_.begin(), payload_.end());
    payload_.clear();
  }

 private:
  std::vector<uint8_t> payload_;
};

// Reads one payload; any read past its end marks it bad instead of reading.
class PayloadReader {
 public:
  explicit PayloadReader(std::span<const uint8_t> payload) : payload_(payload) {}
  // Take has already moved at_ past the byte, hence the step back by one.
  uint8_t U8() { return Take(1) ? payload_[at_ - 1] : 0; }
  uint16_t U16() {
    // Read in a statement of its own because the operands of | have no fixed order of evaluation,
    // and the high byte must be taken first.
    uint16_t high = U8();
    return static_cast<uint16_t>(high << 8 | U8());
  }
  int32_t I32() {
    uint32_t high = U16();
    return static_cast<int32_t>(high << 16 | U16());
  }
  std::string Bytes(size_t n) {
    if (!Take(n)) return {};
    return {payload_.begin() + static_cast<ptrdiff_t>(at_ - n),
            payload_.begin() + static_cast<ptrdiff_t>(at_)};
  }
  std::string ShortText() { return Bytes(U8()); }
  void Cells(std::span<Cell> cells) {
    for (Cell& c : cells) {
      c.ch = U8();
      c.attr = U8();
    }
  }
  // Everything read, nothing over, nothing left.
  bool Whole() const { return ok_ && at_ == payload_.size(); }

 private:
  bool Take(size_t n) {
    // at_ never passes the payload's size, so the subtraction cannot wrap. Once ok_ is false every
    // later read fails too, which lets Decode read field after field and check once at the end.
    if (!ok_ || payload_.size() - at_ < n) return ok_ = false;
    at_ += n;
    return true;
  }
  std::span<const uint8_t> payload_;
  size_t at_ = 0;
  bool ok_ = true;
};

// The longest prefix of `text` no longer than `limit` bytes that does not
// end inside a UTF-8 sequence.
std::string_view CutUtf8(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte to be dropped; while it is a continuation byte the cut would split
  // a character. With a limit of 200 and a two-byte character at 199 and 200, end steps back to
  // 199 and the whole character goes.
  size_t end = limit;
  while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

void Encode(const MonitorHello& m, FrameWriter& w, std::vector<uint8_t>& out) {
  w.Bytes(kMonitorMagic);
  w.U8(m.version);
  w.U8(static_cast<uint8_t>(m.purpose));
  w.AppendFrame(MonitorType::kHello, out);
}
void Encode(const MonitorStatus& m, FrameWriter& w, std::vector<uint8_t>& out) {
  w.U16(m.node);
  w.I32(m.seconds_left);
  w.I32(m.idle_seconds);
  w.ShortText(m.name);
  w.ShortText(m.activity);
  w.AppendFrame(MonitorType::kStatus, out);
}
void Encode(const MonitorScreen& m, FrameWriter& w, std::vector<uint8_t>& out) {
  w.Cells(m.cells);
  w.AppendFrame(MonitorType::kScreen, out);
}
void Encode(const MonitorRow& m, FrameWriter& w, std::vector<uint8_t>& out) {
  w.U8(m.row);
  w.Cells(m.cells);
  w.AppendFrame(MonitorType::kRow, out);
}
void Encode(const MonitorCursor& m, FrameWriter& w, std::vector<uint8_t>& out) {
  w.U8(m.column);
  w.U8(m.row);
  w.U8(m.visible ? 1 : 0);
  w.AppendFrame(MonitorType::kCursor, out);
}
void Encode(const MonitorKeys& m, FrameWriter& w, std::vector<uint8_t>& out) {
  // 150 bytes of keys become frames of 64, 64 and 22. An extended key's two bytes may fall into
  // different frames, so a receiver has to join the keys in order.
  for (size_t at = 0; at < m.keys.size(); at += kMonitorMaxKeys) {
    w.Bytes(std::string_view(m.keys).substr(at, kMonitorMaxKeys));
    w.AppendFrame(MonitorType::kKeys, out);
  }
}
void Encode(const MonitorBell&, FrameWriter& w, std::vector<uint8_t>& out) {
  w.AppendFrame(MonitorType::kBell, out);
}
void Encode(const MonitorBye& m, FrameWriter& w, std::vector<uint8_t>& out) {
  w.Bytes(CutUtf8(m.reason, kMonitorMaxByeReason));
  w.AppendFrame(MonitorType::kBye, out);
}

// The message in a payload of the given type, or none when the payload does
// not fit the type.
std::optional<MonitorMessage> Decode(uint8_t type, std::span<const uint8_t> payload) {
  PayloadReader r(payload);
  std::optional<MonitorMessage> message;
  switch (static_cast<MonitorType>(type)) {
    case MonitorType::kHello: {
      if (payload.size() != kHelloSize || r.Bytes(kMonitorMagic.size()) != kMonitorMagic) break;
      MonitorHello m;
      m.version = r.U8();
      uint8_t purpose = r.U8();
      // Checked before the cast, so that m.purpose only ever holds a named value.
      if (purpose > static_cast<uint8_t>(MonitorPurpose::kStatus)) break;
      m.purpose = static_cast<MonitorPurpose>(purpose);
      message = m;
      break;
    }
    case MonitorType::kStatus: {
      // Two texts make the size variable, so no size is checked up front; a text running past the
      // end or bytes left over are caught by Whole below.
      MonitorStatus m;
      m.node = r.U16();
      m.seconds_left = r.I32();
      m.idle_seconds = r.I32();
      m.name = r.ShortText();
      m.activity = r.ShortText();
      message = m;
      break;
    }
    case MonitorType::kScreen: {
      if (payload.size() != kScreenSize) break;
      MonitorScreen m;
      r.Cells(m.cells);
      message = m;
      break;
    }
    case MonitorType::kRow: {
      if (payload.size() != kRowSize) break;
      MonitorRow m;
      m.row = r.U8();
      if (m.row < 1 || m.row > kScreenRows) break;
      r.Cells(m.cells);
      message = m;
      break;
    }
    case MonitorType::kCursor: {
      if (payload.size() != kCursorSize) break;
      MonitorCursor m;
      m.column = r.U8();
      m.row = r.U8();
      uint8_t visible = r.U8();
      if (m.column < 1 || m.column > kScreenColumns || m.row < 1 || m.row > kScreenRows ||
          visible > 1)
        break;
      m.visible = visible == 1;
      message = m;
      break;
    }
    case MonitorType::kKeys:
      if (payload.empty() || payload.size() > kMonitorMaxKeys) break;
      message = MonitorKeys{r.Bytes(payload.size())};
      break;
    case MonitorType::kBell:
      // Nothing is read here, so a bell with any payload fails the Whole check.
      message = MonitorBell{};
      break;
    case MonitorType::kBye:
      if (payload.size() > kMonitorMaxByeReason) break;
      message = MonitorBye{r.Bytes(payload.size())};
      break;
  }
  // A case that breaks off early leaves message empty, so it yields none whichever of the two
  // returns is taken.
  if (!r.Whole()) return std::nullopt;
  return message;
}

// Relies on the MonitorType values running without gaps from kHello to kBye; a type added outside
// that range would be refused here.
bool KnownType(uint8_t type) {
  return type >= static_cast<uint8_t>(MonitorType::kHello) &&
         type <= static_cast<uint8_t>(MonitorType::kBye);
}

}  // namespace

std::vector<uint8_t> EncodeMonitorMessage(const MonitorMessage& message) {
  std::vector<uint8_t> out;
  FrameWriter writer;
  // Depending on the message, the overload appends one frame, several, or none for empty keys.
  std::visit([&](const auto& m) { Encode(m, writer, out); }, message);
  return out;
}

void MonitorDecoder::Feed(std::span<const uint8_t> bytes) {
  if (failed_) return;
  // Drop what is decoded before growing, so the buffer holds one frame or so.
  if (start_ > 0) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<MonitorMessage> MonitorDecoder::Next() {
  if (failed_ || buffer_.size() - start_ < kHeaderSize) return std::nullopt;
  const uint8_t* header = buffer_.data() + start_;
  uint8_t type = header[0];
  // High byte first: 0x0F and 0xA0 give 4000, the length of a screen.
  size_t length = size_t{header[1]} << 8 | header[2];
  // A bad header fails at once rather than waiting for a payload that may
  // never come.
  if (!KnownType(type) || length > kMonitorMaxPayload) {
    failed_ = true;
    return std::nullopt;
  }
  // start_ has not moved, so the same header is read again once more bytes have been fed.
  if (buffer_.size() - start_ - kHeaderSize < length) return std::nullopt;
  // The span points into buffer_, which the next Feed may move; Decode copies what it keeps, so
  // the message outlives it.
  auto message = Decode(type, std::span(header + kHeaderSize, length));
  if (!message) {
    failed_ = true;
    return std::nullopt;
  }
  start_ += kHeaderSize + length;
  return message;
}

}  // namespace kiv::platform
