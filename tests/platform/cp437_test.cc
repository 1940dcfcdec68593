#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace kiv::platform {
namespace {

TEST(Cp437Test, GlyphsOfKnownBytes) {
  struct Case {
    uint8_t byte;
    char32_t glyph;
  };
  const Case cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x07, U'\u2022'}, {0x0D, U'\u266A'}, {0x1B, U'\u2190'},
      {0x1F, U'\u25BC'}, {0x20, U' '},      {0x41, U'A'},      {0x7E, U'~'},      {0x7F, U'\u2302'},
      {0x80, U'\u00C7'}, {0x9E, U'\u20A7'}, {0xB0, U'\u2591'}, {0xB3, U'\u2502'}, {0xC9, U'\u2554'},
      {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xEA, U'\u03A9'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases) EXPECT_EQ(Cp437ToUnicode(c.byte), c.glyph) << int{c.byte};
}

TEST(Cp437Test, EveryByteButTheBlankNulHasAGlyphOfItsOwnAndComesBack) {
  std::set<char32_t> glyphs;
  for (int byte = 1; byte <= 0xFF; ++byte) {
    char32_t glyph = Cp437ToUnicode(static_cast<uint8_t>(byte));
    EXPECT_TRUE(glyphs.insert(glyph).second) << "duplicate glyph for " << byte;
    EXPECT_TRUE(byte < 0x20 || byte > 0x7E ? glyph >= 0x80 : glyph == char32_t(byte)) << byte;
    EXPECT_EQ(UnicodeToCp437(glyph), byte);
  }
  EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(0x00)), 0x20);
}

TEST(Cp437Test, CodePointsWithoutAGlyphBecomeAQuestionMark) {
  for (char32_t code_point : {U'\u20AC', U'\u00C0', U'\u4E2D', U'\U0001F600'}) {
    EXPECT_EQ(UnicodeToCp437(code_point), '?') << static_cast<uint32_t>(code_point);
  }
  EXPECT_EQ(UnicodeToCp437(U'\r'), 0x0D);  // ASCII control codes stay themselves
}

}  // namespace
}  // namespace kiv::platform
