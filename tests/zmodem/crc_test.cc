#include "zmodem/crc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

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

// The run forms work eight bytes a step: every length around the steps and
// every start (a register mid-message) must give what byte by byte gives.
TEST(CrcRunTest, RunsMatchTheByteByByteUpdates) {
  std::vector<uint8_t> bytes(1030);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>((i * 167 + 13) ^ (i >> 3));
  for (size_t length : {0, 1, 2, 3, 7, 8, 9, 10, 15, 16, 17, 1023, 1024, 1030}) {
    for (uint32_t start : {0u, 0x1234u, 0xFFFFu, kCrc32Initial, 0x89ABCDEFu}) {
      SCOPED_TRACE(testing::Message() << "length " << length << " start " << start);
      const std::span<const uint8_t> run(bytes.data(), length);
      uint16_t crc16 = static_cast<uint16_t>(start);
      uint32_t crc32 = start;
      for (uint8_t b : run) {
        crc16 = Crc16Update(b, crc16);
        crc32 = Crc32Update(b, crc32);
      }
      EXPECT_EQ(Crc16Update(run, static_cast<uint16_t>(start)), crc16);
      EXPECT_EQ(Crc32Update(run, start), crc32);
    }
  }
}

}  // namespace
}  // namespace kiv::zmodem
