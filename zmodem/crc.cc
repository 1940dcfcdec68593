#include "zmodem/crc.h"

namespace kiv::zmodem {

namespace {

constexpr uint16_t kCrc16Polynomial = 0x1021;
constexpr uint32_t kCrc32Polynomial = 0xEDB88320u;

// table[i] is the register after shifting i, as the high byte, through the
// polynomial eight times.
constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ kCrc16Polynomial)
                           : static_cast<uint16_t>(crc << 1);
    }
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ kCrc32Polynomial : crc >> 1;
    table[i] = crc;
  }
  return table;
}

// Eight bytes a step ("slicing by eight"): table k gives the effect of a
// byte followed by k zero bytes, so the eight bytes of a step are looked up
// independently of each other and combined with XOR.
template <typename Word>
using SliceTables = std::array<std::array<Word, 256>, 8>;

constexpr SliceTables<uint16_t> MakeCrc16Slices() {
  SliceTables<uint16_t> t{};
  t[0] = MakeCrc16Table();
  for (int k = 1; k < 8; ++k) {
    for (int i = 0; i < 256; ++i) {
      const uint16_t prev = t[k - 1][i];
      t[k][i] = static_cast<uint16_t>((prev << 8) ^ t[0][prev >> 8]);
    }
  }
  return t;
}

constexpr SliceTables<uint32_t> MakeCrc32Slices() {
  SliceTables<uint32_t> t{};
  t[0] = MakeCrc32Table();
  for (int k = 1; k < 8; ++k) {
    for (int i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
  return t;
}

constexpr SliceTables<uint16_t> kCrc16Slices = MakeCrc16Slices();
constexpr SliceTables<uint32_t> kCrc32Slices = MakeCrc32Slices();

// CRC-16 in its common, unaugmented form: the register after bytes is the
// remainder of their polynomial times x^16 (what the augmented form gives
// after two more zero bytes).
uint16_t Crc16Plain(std::span<const uint8_t> bytes, uint16_t crc) {
  const auto& t = kCrc16Slices;
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    const uint8_t* b = bytes.data() + i;
    crc = static_cast<uint16_t>(t[7][(crc >> 8) ^ b[0]] ^ t[6][(crc & 0xFF) ^ b[1]] ^ t[5][b[2]] ^
                                t[4][b[3]] ^ t[3][b[4]] ^ t[2][b[5]] ^ t[1][b[6]] ^ t[0][b[7]]);
  }
  for (; i < bytes.size(); ++i)
    crc = static_cast<uint16_t>((crc << 8) ^ t[0][(crc >> 8) ^ bytes[i]]);
  return crc;
}

}  // namespace

constexpr std::array<uint16_t, 256> kCrc16Table = MakeCrc16Table();
constexpr std::array<uint32_t, 256> kCrc32Table = MakeCrc32Table();

// The augmented register after a message M and two more bytes b1 b2 is
// M x^16 + b1 x^8 + b2 (mod the polynomial): the unaugmented register of M,
// which starts from the augmented one fed two zeros, with b1 b2 added.
uint16_t Crc16Update(std::span<const uint8_t> bytes, uint16_t crc) {
  const size_t n = bytes.size();
  if (n < 2) {
    for (uint8_t b : bytes) crc = Crc16Update(b, crc);
    return crc;
  }
  const uint16_t plain = Crc16Plain(bytes.first(n - 2), Crc16Update(0, Crc16Update(0, crc)));
  return static_cast<uint16_t>(plain ^ (bytes[n - 2] << 8) ^ bytes[n - 1]);
}

uint32_t Crc32Update(std::span<const uint8_t> bytes, uint32_t crc) {
  const auto& t = kCrc32Slices;
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    const uint8_t* b = bytes.data() + i;
    const uint32_t low =
        crc ^ (uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24);
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][b[4]] ^ t[2][b[5]] ^ t[1][b[6]] ^ t[0][b[7]];
  }
  for (; i < bytes.size(); ++i) crc = Crc32Update(bytes[i], crc);
  return crc;
}

}  // namespace kiv::zmodem
