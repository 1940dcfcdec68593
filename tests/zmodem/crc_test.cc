#include "zmodem/crc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace kiv::zmodem {
namespace {

constexpr std::string_view kCheckText = "123456789";

uint16_t Crc16Of(std::string_view text) {
  uint16_t crc = 0;
  for (char c : text) crc = Crc16Update(static_cast<uint8_t>(c), crc);
  return crc;
}

uint32_t Crc32Of(std::string_view text) {
  uint32_t crc = kCrc32Initial;
  for (char c : text) crc = Crc32Update(static_cast<uint8_t>(c), crc);
  return crc;
}

TEST(Crc16Test, TwoZeroBytesGiveTheXmodemCheckValue) {
  uint16_t crc = Crc16Of(kCheckText);
  crc = Crc16Update(0, Crc16Update(0, crc));
  EXPECT_EQ(crc, 0x31C3);
}

TEST(Crc16Test, FeedingTheCheckBytesLeavesZero) {
  const uint16_t crc = Crc16Of(kCheckText);
  EXPECT_EQ(Crc16Update(0xC3, Crc16Update(0x31, crc)), 0);
  EXPECT_NE(Crc16Update(0xC2, Crc16Update(0x31, crc)), 0);
}

TEST(Crc32Test, ComplementGivesTheIeeeCheckValue) {
  EXPECT_EQ(~Crc32Of(kCheckText), 0xCBF43926u);
  EXPECT_EQ(~Crc32Of(""), 0u);
}

TEST(Crc32Test, FeedingTheComplementLowestFirstLeavesTheResidue) {
  for (std::string_view text :
       {std::string_view(""), kCheckText, std::string_view("\x18\xff\x00", 3)}) {
    uint32_t crc = Crc32Of(text);
    const uint32_t sent = ~crc;
    for (int i = 0; i < 4; ++i) crc = Crc32Update(static_cast<uint8_t>(sent >> (8 * i)), crc);
    EXPECT_EQ(crc, kCrc32Residue) << text;
  }
}

}  // namespace
}  // namespace kiv::zmodem
