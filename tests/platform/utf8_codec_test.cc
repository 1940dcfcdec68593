#include "platform/utf8_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv::platform {
namespace {

std::string Encoded(std::string_view cp437) {
  std::string utf8;
  Utf8Codec().Encode(cp437, utf8);
  return utf8;
}

std::string DecodePieces(const std::vector<std::string_view>& pieces) {
  Utf8Codec codec;
  std::string cp437;
  for (std::string_view piece : pieces) codec.Decode(piece, cp437);
  return cp437;
}

// Decodes `utf8` whole, cut in two at every position and byte by byte;
// every way must give `want`.
void ExpectDecodes(std::string_view utf8, const std::string& want) {
  EXPECT_EQ(DecodePieces({utf8}), want);
  for (size_t cut = 1; cut < utf8.size(); ++cut) {
    EXPECT_EQ(DecodePieces({utf8.substr(0, cut), utf8.substr(cut)}), want) << "cut at " << cut;
  }
  std::vector<std::string_view> bytes;
  for (size_t i = 0; i < utf8.size(); ++i) bytes.push_back(utf8.substr(i, 1));
  EXPECT_EQ(DecodePieces(bytes), want) << "byte by byte";
}

TEST(Utf8CodecTest, EncodeGivesGlyphsButKeepsControlCodes) {
  struct Case {
    std::string cp437;
    std::string utf8;
  };
  const Case cases[] = {
      {"\xC4", "\u2500"},
      {"\xDB\xB0", "\u2588\u2591"},
      {"\x80\xFF", "\u00C7\u00A0"},
      {"\x1B[1;33m\xC9\xCD\xBB\r\n", "\x1B[1;33m\u2554\u2550\u2557\r\n"},
      {std::string("\x07\x08\x7F\x00\x01", 5), std::string("\x07\x08\x7F\x00\x01", 5)},
      {"plain ASCII ~", "plain ASCII ~"},
  };
  for (const Case& c : cases) EXPECT_EQ(Encoded(c.cp437), c.utf8) << c.cp437;
}

TEST(Utf8CodecTest, EveryCp437ByteComesBackFromItsUtf8) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    const std::string utf8 = Encoded(one);
    EXPECT_EQ(utf8.size() == 1, byte < 0x80) << byte;
    EXPECT_EQ(DecodePieces({utf8}), one) << byte;
    all += one;
  }
  ExpectDecodes(Encoded(all), all);
}

TEST(Utf8CodecTest, BadOrForeignCharactersBecomeOneQuestionMarkEach) {
  struct Case {
    const char* what;
    std::string utf8;
    std::string cp437;
  };
  const Case cases[] = {
      {"a good glyph", "a\u2500\u00E9\u00A0", "a\xC4\x82\xFF"},
      {"no CP437 form", "\u20AC\u4E2D\U0001F600\U0010FFFF.", "????."},
      {"pictures of control codes", "\u263A\u2190\u2302x", "???x"},
      {"stray continuation bytes",
       "a\x80"
       "b\xBF\xBF",
       "a?b??"},
      {"overlong forms", "\xC0\xAF\xC1\xBF\xC0\x80\xE0\x80\xAF\xF0\x80\x80\xAF.", "?????."},
      {"surrogates", "\xED\xA0\x80\xED\xBF\xBFz", "??z"},
      {"past U+10FFFF", "\xF4\x90\x80\x80\xF7\xBF\xBF\xBF", "??"},
      {"cut short by a new lead byte", "\xE2\x94\xC3\x87\xF0\x9F\x98\xE2\x94\x80", "?\x80?\xC4"},
      {"cut short by ASCII", "\xE2x\xF0\x9F\x98\r\xC3\n", "?x?\r?\n"},
      {"never a lead byte", "\xF8\x88\x80\x80\x80\xFE\xFFok", "???????ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectDecodes(c.utf8, c.cp437);
  }
}

}  // namespace
}  // namespace kiv::platform
