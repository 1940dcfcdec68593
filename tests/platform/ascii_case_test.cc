#include "platform/ascii_case.h"

#include <gtest/gtest.h>

namespace kiv::platform {
namespace {

// Only a..z and A..Z change: the code page 437 letters (here a-umlaut) and the
// neighbours of both letter ranges stay.
TEST(AsciiCaseTest, ChangesOnlyAsciiLetters) {
  EXPECT_EQ(UpperCase("bbstype DoorSys"), "BBSTYPE DOORSYS");
  EXPECT_EQ(UpperCase("j\x84rg-9_{}`@"), "J\x84RG-9_{}`@");
  EXPECT_EQ(LowerCase("README.TXT"), "readme.txt");
  EXPECT_EQ(LowerCase("\x8E@[Z"), "\x8E@[z");
}

}  // namespace
}  // namespace kiv::platform
