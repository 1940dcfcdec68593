// Building, byte by byte, what the Zmodem program at the far end puts on the
// line: hex digits, the two checks as sent, the covered bytes of a header,
// hex headers and ZDLE escaping. Each test file adds its own line ends and
// escaping rule on top of these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zmodem/crc.h"
#include "zmodem/zmodem_state.h"

namespace kiv::zmodem::peer_wire {

// Two lower-case hex digits.
inline std::string Hex(uint8_t b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  return {kDigits[b >> 4], kDigits[b & 15]};
}

// The CRC-16 sent after covered: the register fed two zero bytes at the end.
inline uint16_t Crc16Send(std::string_view covered) {
  uint16_t crc = 0;
  for (char c : covered) crc = Crc16Update(static_cast<uint8_t>(c), crc);
  return Crc16Update(0, Crc16Update(0, crc));
}

// The CRC-32 sent after covered: the register complemented.
inline uint32_t Crc32Send(std::string_view covered) {
  uint32_t crc = kCrc32Initial;
  for (char c : covered) crc = Crc32Update(static_cast<uint8_t>(c), crc);
  return ~crc;
}

// A CRC-16 as its two bytes go on the line, high byte first.
inline std::string Crc16Bytes(uint16_t crc) {
  return {static_cast<char>(crc >> 8), static_cast<char>(crc)};
}

// A CRC-32 as its four bytes go on the line, lowest first.
inline std::string Crc32Bytes(uint32_t crc) {
  return {static_cast<char>(crc), static_cast<char>(crc >> 8), static_cast<char>(crc >> 16),
          static_cast<char>(crc >> 24)};
}

// The unescaped CRC-16 bytes sent after covered.
inline std::string Crc16BytesOf(std::string_view covered) { return Crc16Bytes(Crc16Send(covered)); }

// The unescaped CRC-32 bytes sent after covered.
inline std::string Crc32BytesOf(std::string_view covered) { return Crc32Bytes(Crc32Send(covered)); }

// The four header bytes of a value (a position, a length or flags), lowest first.
inline ZHeader HeaderBytes(int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// The five bytes a header's check covers: the frame type and the header bytes.
inline std::string Covered(uint8_t type, const ZHeader& h) {
  return {static_cast<char>(type), static_cast<char>(h[0]), static_cast<char>(h[1]),
          static_cast<char>(h[2]), static_cast<char>(h[3])};
}

// The same for a header holding value.
inline std::string Covered(uint8_t type, int32_t value) {
  return Covered(type, HeaderBytes(value));
}

// A hex header up to its line end: "**", ZDLE, 'B', then the covered bytes
// and their CRC-16 in hex.
inline std::string HexHeaderBody(uint8_t type, const ZHeader& h) {
  const std::string covered = Covered(type, h);
  std::string out = "**\030B";
  for (char c : covered + Crc16BytesOf(covered)) out += Hex(static_cast<uint8_t>(c));
  return out;
}

// ZDLE, and DLE, XON or XOFF with or without bit 7: escaped by every sender
// (0x98 is plain data).
inline bool IsZdleOrFlowControl(uint8_t b) {
  const int low = b & 0x7F;
  return b == 0x18 || low == 0x10 || low == 0x11 || low == 0x13;
}

// The sender's rule: those, and CR (with or without bit 7) after '@'.
inline bool SenderEscapes(uint8_t b, uint8_t last) {
  return IsZdleOrFlowControl(b) || ((b & 0x7F) == 0x0D && (last & 0x7F) == '@');
}

// raw with each byte for which escapes(byte, byte sent before it) holds sent
// as ZDLE and the byte with bit 6 flipped. last is the byte sent before raw;
// it ends as the last byte put on the line.
template <typename Rule>
inline std::string EscapeWhere(std::string_view raw, Rule escapes, uint8_t& last) {
  std::string out;
  for (char ch : raw) {
    auto b = static_cast<uint8_t>(ch);
    if (escapes(b, last)) {
      out += static_cast<char>(kZDLE);
      b ^= 0x40;
    }
    out += static_cast<char>(b);
    last = b;
  }
  return out;
}

// The same for raw sent from a fresh start.
template <typename Rule>
inline std::string EscapeWhere(std::string_view raw, Rule escapes) {
  uint8_t last = 0;
  return EscapeWhere(raw, escapes, last);
}

}  // namespace kiv::zmodem::peer_wire
