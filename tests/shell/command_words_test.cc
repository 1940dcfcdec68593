// The words of a command line: blanks separate them, except inside double
// quotes.
#include "shell/command_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv::shell {
namespace {

using Words = std::vector<std::string>;

TEST(CommandWords, SplitAtBlanksOutsideDoubleQuotes) {
  const std::pair<std::string, Words> cases[] = {
      // Without quotes: every run of blanks separates, and only the blank.
      {"DIR  /P   *.TXT", {"DIR", "/P", "*.TXT"}},
      {"   REN a\tb  c ", {"REN", "a\tb", "c"}},
      {"", {}},
      {"    ", {}},
      // A quoted part keeps its blanks, runs of them and leading ones too;
      // the quotes go.
      {"DEL \"MY FILE.TXT\"", {"DEL", "MY FILE.TXT"}},
      {"REN \"A B\" C", {"REN", "A B", "C"}},
      {"REN A \"B C\"", {"REN", "A", "B C"}},
      {"SZ \"  TWO  BLANKS\"", {"SZ", "  TWO  BLANKS"}},
      {"DIR \"MY *\" /W", {"DIR", "MY *", "/W"}},
      // A quote opens or closes wherever it stands in a word.
      {"DEL A\"B C\"D E", {"DEL", "AB CD", "E"}},
      {"DEL \"A\"\" B\"", {"DEL", "A B"}},
      // A quote left open runs to the end of the line.
      {"DEL \"MY FILE.TXT", {"DEL", "MY FILE.TXT"}},
      {"REN \"A B C", {"REN", "A B C"}},
      // Two quotes alone are a word, an empty one.
      {"REN \"\" B", {"REN", "", "B"}},
      {"DEL \"\"", {"DEL", ""}},
  };
  for (const auto& [line, words] : cases) EXPECT_EQ(SplitCommandLine(line), words) << line;
}

TEST(CommandWords, TheNthWordOrEmptyWhenThereIsNone) {
  const std::string line = "REN \"\" \"B C\"";
  EXPECT_EQ(CommandWord(line, 1), "REN");
  EXPECT_EQ(CommandWord(line, 2), "");
  EXPECT_EQ(CommandWord(line, 3), "B C");
  for (int n : {0, -1, 4}) EXPECT_EQ(CommandWord(line, n), "") << n;
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(CommandWord("    ", n), "") << n;
}

}  // namespace
}  // namespace kiv::shell
