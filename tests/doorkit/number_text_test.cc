#include "doorkit/number_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace kiv::door {
namespace {

TEST(NumberValueTest, ReadsDecimalAndHexadecimalNumbers) {
  struct Case {
    std::string text;
    int32_t value;
  } cases[] = {
      {"12", 12},      {"  -5", -5},    {"+7", 7},     {"007", 7},   {"$1F", 31},
      {"$2E8", 0x2E8}, {"$2e8", 0x2E8}, {"-$10", -16}, {" +$a", 10}, {"0", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(NumberValue(c.text), c.value) << '"' << c.text << '"';
}

TEST(NumberValueTest, AnythingButANumberUpToTheEndGivesZero) {
  for (std::string text : {"", " ", "\t", "12x", "1 2", "1\t2", "+", "- ", "$", "-$\t", "1F",
                           "$G", "\t5", "$$2E8", "--5", "+-5", "COM1", "1.5", "5 x"}) {
    EXPECT_EQ(NumberValue(text), 0) << '"' << text << '"';
  }
}

TEST(NumberValueTest, BlanksAndTabsAfterTheNumberAreIgnored) {
  struct Case {
    std::string text;
    int32_t value;
  } cases[] = {
      {"60 ", 60}, {"30\t", 30}, {"1 ", 1}, {" -5 \t ", -5}, {"$2E8\t", 0x2E8},
  };
  for (const Case& c : cases) EXPECT_EQ(NumberValue(c.text), c.value) << '"' << c.text << '"';
}

TEST(NumberValueTest, OverflowWrapsAsThirtyTwoBitArithmetic) {
  EXPECT_EQ(NumberValue("2147483647"), INT32_MAX);
  EXPECT_EQ(NumberValue("2147483648"), INT32_MIN);
  EXPECT_EQ(NumberValue("4294967295"), -1);
  EXPECT_EQ(NumberValue("4294967297"), 1);
  EXPECT_EQ(NumberValue("$FFFFFFFF"), -1);
  EXPECT_EQ(NumberValue("$100000010"), 16);
  EXPECT_EQ(NumberValue("-2147483648"), INT32_MIN);
}

}  // namespace
}  // namespace kiv::door
