// kiv's colour-code interpreter, as the caller's line receives it.
#include "shell/color_codes.h"

#include <gtest/gtest.h>

#include <string>

#include "doorkit/comm.h"
#include "doorkit/door_session.h"
#include "platform/console.h"
#include "platform/screen.h"
#include "tests/support/test_support.h"

namespace kiv::shell {
namespace {

constexpr char kEsc = '\x1b';

// A remote caller on a socketpair, colours at light grey on black.
class RemoteColorCodes : public ::testing::Test {
 protected:
  void SetUp() override { line_.ConnectCaller(); }
  void ResetColors() {
    door::State().RemoteForeground = 7;
    door::State().RemoteBackground = 0;
  }
  std::string Sent(const std::string& text) {
    ResetColors();
    WriteColorCoded(text);
    return line_.Received();
  }

  kiv::testing::DoorFixture door_;
  kiv::testing::LinePair line_;
};

TEST_F(RemoteColorCodes, SendsTextAndColoursByteForByte) {
  const std::string esc(1, kEsc);
  const std::pair<std::string, std::string> cases[] = {
      {"`7Hello", "Hello"},  // already light grey: nothing to send
      {"A``B", "AB"},        // the second grave is an unknown code
      {"`B`C`R`YX", "X"},    // capitals are not codes
      {"`r9x", "x"},         // 9 is no background, and is consumed
      {"`r4x", esc + "[41mx"},
      {"`r8x", "x"},    // the door kit ignores background 8
      {"`rx", ""},      // r consumes any second character
      {"`r`4X", "4X"},  // ... even a grave accent
      {"Hi`", "Hi"},    // a trailing grave writes nothing
      {"Hi`r", "Hi"},
      {"`", ""},
      {"", ""},
      {"`c", esc + "[2J" + esc + "[H"},
      {"`4Invalid syntax.`7", esc + "[31mInvalid syntax." + esc + "[0m"},
      {"`%KIV `!Beta 1", esc + "[1;37mKIV " + esc + "[36mBeta 1"},  // stays bright
      {"`b*", esc + "[5;31m*"},
      {"`y*", esc + "[1;5;33m*"},
      {"`^`qz", esc + "[30mz"},  // q is no code and is consumed
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(Sent(text), bytes) << text;
}

TEST_F(RemoteColorCodes, CodeTableSetsTheDoorColour) {
  const std::string codes = "^1234567890!@#$%by";
  const int colors[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 20, 30};
  for (size_t i = 0; i < codes.size(); ++i) {
    door::State().RemoteForeground = codes[i] == '^' ? 7 : 0;
    WriteColorCoded(std::string("`") + codes[i]);
    EXPECT_EQ(door::State().RemoteForeground, colors[i]) << codes[i];
  }
  line_.Received();
  // Colours persist from one call to the next.
  ResetColors();
  WriteColorCoded("`4");
  WriteColorCoded("A");
  EXPECT_EQ(line_.Received(), std::string(1, kEsc) + "[31mA");
  EXPECT_EQ(door_.console().screen().At(1, 1),
            (platform::Cell{'A', platform::MakeAttribute(4, 0)}));
}

TEST_F(RemoteColorCodes, LineFormEndsTheLine) {
  ResetColors();
  WriteColorCodedLine("");
  EXPECT_EQ(line_.Received(), "\r\n");
  WriteColorCodedLine("`7ok");
  EXPECT_EQ(line_.Received(), "ok\r\n");
  EXPECT_EQ(door_.ScreenRow(2), "ok");
}

}  // namespace
}  // namespace kiv::shell
