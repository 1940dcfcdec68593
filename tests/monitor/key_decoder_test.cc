// The sysop's keys in kivmon's window: what a terminal sends for each key
// becomes the DOS key code the door's keyboard would give, whatever way the
// bytes are split between reads.
#include "monitor/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/support/param_name.h"

namespace kiv::monitor {
namespace {

using namespace std::string_literals;

std::string Extended(int scan) { return "\0"s + static_cast<char>(scan); }

struct KeyCase {
  const char* name;
  std::string typed;
  std::string keys;
};

class KeyDecoderTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyDecoderTest, GivesTheDoorsKeyCodesWholeAndByteByByte) {
  const KeyCase& c = GetParam();
  KeyDecoder whole;
  EXPECT_EQ(whole.Feed(c.typed), c.keys);
  EXPECT_FALSE(whole.Pending());

  KeyDecoder bytewise;
  std::string keys;
  for (char byte : c.typed) keys += bytewise.Feed(std::string_view(&byte, 1));
  EXPECT_EQ(keys, c.keys);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyDecoderTest,
    ::testing::Values(
        KeyCase{"Text", "dir a:\r", "dir a:\r"},
        KeyCase{"BackspaceAndDeleteAreBackspace", "a\x7f" "b\x08", "a\x08" "b\x08"},
        KeyCase{"F1AsXterm", "\x1bOP", Extended(59)},
        KeyCase{"F1AsVt220", "\x1b[11~", Extended(59)},
        KeyCase{"F1ToF5AsLinuxConsole", "\x1b[[A\x1b[[E", Extended(59) + Extended(63)},
        KeyCase{"F4AsXterm", "\x1bOS", Extended(62)},
        KeyCase{"F5ToF10", "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
                Extended(63) + Extended(64) + Extended(65) + Extended(66) + Extended(67) +
                    Extended(68)},
        KeyCase{"Arrows", "\x1b[A\x1b[B\x1b[C\x1b[D",
                Extended(72) + Extended(80) + Extended(77) + Extended(75)},
        KeyCase{"ArrowsInApplicationMode", "\x1bOA\x1bOD", Extended(72) + Extended(75)},
        KeyCase{"ModifiersIgnored", "\x1b[1;5A\x1b[18;2~", Extended(72) + Extended(65)},
        KeyCase{"HomeAndEndEveryWay", "\x1b[H\x1b[1~\x1bOH\x1b[7~\x1b[F\x1b[4~\x1bOF\x1b[8~",
                Extended(71) + Extended(71) + Extended(71) + Extended(71) + Extended(79) +
                    Extended(79) + Extended(79) + Extended(79)},
        KeyCase{"EditingKeys", "\x1b[5~\x1b[6~\x1b[2~\x1b[3~",
                Extended(73) + Extended(81) + Extended(82) + Extended(83)},
        KeyCase{"UnknownSequencesSendNothing", "\x1b[200~hi\x1b[201~\x1b[E\x1b[25~", "hi"},
        KeyCase{"CtrlAtSendsNothing", "a\0A"s, "aA"},
        KeyCase{"AltKeyIsEscapeThenTheKey", "\x1bx", "\x1bx"},
        KeyCase{"EscapeBeforeASequence", "\x1b\x1b[A", "\x1b" + Extended(72)},
        KeyCase{"BrokenSequenceGivesWayToTheByte", "\x1b[1\rA", "\rA"},
        KeyCase{"Utf8ToCp437", "\xc3\xa9\xe2\x96\x88\xc2\xbd", "\x82\xdb\xab"},
        KeyCase{"Utf8WithoutCp437", "\xe2\x82\xac", "?"}),
    kiv::testing::ParamName());

TEST(KeyDecoderEscape, LoneEscapeWaitsAndThenIsTheEscapeKey) {
  KeyDecoder decoder;
  EXPECT_EQ(decoder.Feed("\x1b"), "");
  EXPECT_TRUE(decoder.Pending());
  EXPECT_EQ(decoder.Expire(), "\x1b");
  EXPECT_FALSE(decoder.Pending());
  EXPECT_EQ(decoder.Expire(), "");
  // A sequence left unfinished counts as ESC and what was typed after it.
  EXPECT_EQ(decoder.Feed("\x1b["), "");
  EXPECT_EQ(decoder.Expire(), "\x1b[");
  EXPECT_EQ(decoder.Feed("\x1bOP"), Extended(59));
}

TEST(KeyDecoderDetach, CtrlBracketEndsDecodingEvenInsideASequence) {
  for (std::string typed : {"ab\x1d" "cd"s, "ab\x1b[1\x1d" "cd"s}) {
    KeyDecoder decoder;
    EXPECT_EQ(decoder.Feed(typed), "ab") << typed;
    EXPECT_TRUE(decoder.detached());
    EXPECT_EQ(decoder.Feed("more"), "");
  }
}

}  // namespace
}  // namespace kiv::monitor
