// The two checks of Zmodem frames, each driven by a 256-entry table built
// at compile time from its published polynomial.
//
// CRC-16/XMODEM: polynomial 0x1021, register from 0, no reflection, no final
// XOR. Crc16Update is the augmented form: after the covered bytes, feeding
// two zero bytes gives the check to send (high byte first), and feeding the
// two received check bytes gives 0 when they are right.
//
// CRC-32 of IEEE 802.3, reflected (polynomial 0xEDB88320): the register
// starts at 0xFFFFFFFF, the sender complements it and sends it lowest byte
// first; a receiver that also feeds the four check bytes ends at the residue
// kCrc32Residue.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kiv::zmodem {

constexpr uint32_t kCrc32Initial = 0xFFFFFFFFu;
constexpr uint32_t kCrc32Residue = 0xDEBB20E3u;

// Built at compile time in crc.cc; visible here so that the updates inline
// into the per-byte loops of the frame layer.
extern const std::array<uint16_t, 256> kCrc16Table;
extern const std::array<uint32_t, 256> kCrc32Table;

inline uint16_t Crc16Update(uint8_t byte, uint16_t crc) {
  return static_cast<uint16_t>((crc << 8) ^ kCrc16Table[crc >> 8] ^ byte);
}

inline uint32_t Crc32Update(uint8_t byte, uint32_t crc) {
  return (crc >> 8) ^ kCrc32Table[(crc ^ byte) & 0xFF];
}

// The same over a run of bytes (the data of a subpacket), eight bytes a step
// with tables of their own: byte by byte the check cost as much as all the
// rest of sending a subpacket.
uint16_t Crc16Update(std::span<const uint8_t> bytes, uint16_t crc);
uint32_t Crc32Update(std::span<const uint8_t> bytes, uint32_t crc);

}  // namespace kiv::zmodem
