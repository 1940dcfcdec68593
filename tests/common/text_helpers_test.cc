// The text, number and date helpers that kiv and kivcfg share.
#include "common/text_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/test_support.h"

namespace kiv::common {
namespace {

TEST(TextHelpers, TrimmingKeepsASingleBlankAndEmptiesLongerBlankRuns) {
  struct Case {
    std::string in, right, left, both;
  };
  const Case cases[] = {
      {"  DIR  ", "  DIR", "DIR  ", "DIR"},
      {"", "", "", ""},
      {" ", " ", " ", " "},
      {"   ", "", "   ", ""},
      {"A", "A", "A", "A"},
      {"\tX ", "\tX", "\tX ", "\tX"},  // only the blank counts
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimRight(c.in), c.right) << '"' << c.in << '"';
    std::string left = c.in;
    TrimLeft(left);
    EXPECT_EQ(left, c.left) << '"' << c.in << '"';
    std::string both = TrimRight(c.in);
    TrimLeft(both);
    EXPECT_EQ(both, c.both) << '"' << c.in << '"';
  }
}

TEST(TextHelpers, NumbersAsText) {
  EXPECT_EQ(NumText(0), "0");
  EXPECT_EQ(NumText(-42), "-42");
  EXPECT_EQ(NumText(2147483647), "2147483647");
  EXPECT_EQ(TwoDigit(5), "05");
  EXPECT_EQ(TwoDigit(0), "00");
  EXPECT_EQ(TwoDigit(12), "12");
  EXPECT_EQ(TwoDigit(1995), "1995");
  const std::pair<int32_t, const char*> grouped[] = {
      {0, "0"},
      {999, "999"},
      {1234, "1,234"},
      {100000, "100,000"},
      {1234567, "1,234,567"},
      {10000000, "10,000,000"},
      {-1234, "-1,234"},
      {-123, "-123"},
  };
  for (auto [n, text] : grouped) EXPECT_EQ(GroupThousands(n), text) << n;
}

TEST(TextHelpers, PaddingNeverCuts) {
  EXPECT_EQ(PadLeft("42", 5), "   42");
  EXPECT_EQ(PadRight("42", 5), "42   ");
  EXPECT_EQ(PadLeft("123456", 3), "123456");
  EXPECT_EQ(PadRight("123456", 3), "123456");
  EXPECT_EQ(PadRight("", 300).size(), kMaxText);
}

TEST(TextHelpers, DateAndTimeComeFromTheClock) {
  platform::TestClock clock({1995, 3, 7}, {10, 0, 0, 0});
  EXPECT_EQ(DateText(clock), "03/07/1995");
  const std::pair<platform::TimeOfDay, const char*> times[] = {
      {{0, 0, 0, 0}, "12:00:00 AM"},  {{0, 30, 0, 0}, "12:30:00 AM"},
      {{9, 5, 7, 99}, "09:05:07 AM"}, {{11, 59, 59, 0}, "11:59:59 AM"},
      {{12, 0, 0, 0}, "12:00:00 PM"}, {{12, 5, 0, 0}, "12:05:00 PM"},
      {{13, 1, 2, 0}, "01:01:02 PM"}, {{23, 59, 59, 0}, "11:59:59 PM"},
  };
  for (auto [time, text] : times) {
    clock.Set({2001, 12, 31}, time);
    EXPECT_EQ(TimeText(clock), text);
  }
  EXPECT_EQ(DateText(clock), "12/31/2001");
}

TEST(TextHelpers, FileExistsOnlyForReadableRegularFiles) {
  kiv::testing::TempDir dir;
  dir.Enter();
  dir.WriteFile("REPORT.TXT", "x");
  dir.WriteFile("a*b", "x");
  dir.WriteFile("secret", "x");
  chmod((dir / "secret").c_str(), 0);
  mkdir((dir / "uploads").c_str(), 0755);

  EXPECT_TRUE(FileExists("REPORT.TXT"));
  EXPECT_TRUE(FileExists("report.txt"));  // found without regard to case
  EXPECT_TRUE(FileExists(dir / "REPORT.TXT"));
  for (const char* name : {"", ".", "..", "uploads", "UPLOADS", "a*b", "*.TXT", "REPORT.TX?",
                           "MISSING", "nodir/REPORT.TXT", "/dev/null"}) {
    EXPECT_FALSE(FileExists(name)) << name;
  }
  if (geteuid() != 0) {
    EXPECT_FALSE(FileExists("secret"));
  }
}

TEST(TextHelpers, EraseFileDeletesOnlyExistingFiles) {
  kiv::testing::TempDir dir;
  dir.Enter();
  dir.WriteFile("OLD.TXT", "x");
  mkdir((dir / "uploads").c_str(), 0755);
  EraseFile("old.txt");
  EXPECT_FALSE(dir.Exists("OLD.TXT"));
  EraseFile("uploads");
  EraseFile("MISSING");
  EXPECT_TRUE(dir.Exists("uploads"));
}

}  // namespace
}  // namespace kiv::common
