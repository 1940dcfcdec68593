// Text output: the ANSI sequences the caller receives byte for byte, and what
// the local screen shows.
#include "doorkit/door_output.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

#include "doorkit/comm.h"
#include "doorkit/door_session.h"
#include "platform/screen.h"
#include "tests/support/ending.h"
#include "tests/support/param_name.h"
#include "tests/support/test_support.h"

namespace kiv::door {
namespace {

using kiv::testing::Ending;
using kiv::testing::EndingOf;

using platform::MakeAttribute;

// A caller connected over a socketpair.
class RemoteOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    line_.ConnectCaller();
  }
  platform::Screen& screen() { return door_.console().screen(); }

  kiv::testing::DoorFixture door_;
  kiv::testing::LinePair line_;
};

enum class Setter { kForeground, kBackground, kColor };

struct ColorCase {
  int from_fg, from_bg;
  Setter setter;
  int fg, bg;  // bg unused by kForeground, fg unused by kBackground
  const char* sent;
  int fg_after, bg_after;
};

const ColorCase kColorCases[] = {
    // Foreground.
    {7, 0, Setter::kForeground, 14, 0, "\x1b[1;33m", 14, 0},
    {14, 0, Setter::kForeground, 7, 0, "\x1b[0m", 7, 0},
    {14, 1, Setter::kForeground, 2, 0, "\x1b[0;32;44m", 2, 1},
    {7, 0, Setter::kForeground, 20, 0, "\x1b[5;31m", 20, 0},
    {7, 0, Setter::kForeground, 7, 0, "", 7, 0},
    {2, 0, Setter::kForeground, 7, 0, "\x1b[0m", 7, 0},
    {2, 4, Setter::kForeground, 7, 0, "\x1b[37m", 7, 4},
    {14, 1, Setter::kForeground, 3, 0, "\x1b[0;36;44m", 3, 1},
    {14, 0, Setter::kForeground, 3, 0, "\x1b[0;36m", 3, 0},
    {7, 0, Setter::kForeground, 32, 0, "", 7, 0},
    // The rest of the attribute-prefix table.
    {7, 0, Setter::kForeground, 30, 0, "\x1b[1;5;33m", 30, 0},
    {14, 0, Setter::kForeground, 30, 0, "\x1b[5;33m", 30, 0},
    {20, 0, Setter::kForeground, 30, 0, "\x1b[1;33m", 30, 0},
    {30, 0, Setter::kForeground, 14, 0, "\x1b[0;1;33m", 14, 0},
    {30, 2, Setter::kForeground, 9, 0, "\x1b[0;1;34;42m", 9, 2},
    {12, 0, Setter::kForeground, 20, 0, "\x1b[0;5;31m", 20, 0},
    {30, 0, Setter::kForeground, 17, 0, "\x1b[0;5;34m", 17, 0},
    {20, 0, Setter::kForeground, 21, 0, "\x1b[35m", 21, 0},
    {9, 0, Setter::kForeground, 12, 0, "\x1b[31m", 12, 0},
    // Background.
    {7, 1, Setter::kBackground, 0, 0, "\x1b[0m", 7, 0},
    {14, 1, Setter::kBackground, 0, 0, "\x1b[40m", 14, 0},
    {7, 0, Setter::kBackground, 0, 4, "\x1b[41m", 7, 4},
    {7, 0, Setter::kBackground, 0, 8, "", 7, 0},
    {7, 3, Setter::kBackground, 0, 3, "", 7, 3},
    // Both.
    {7, 0, Setter::kColor, 15, 1, "\x1b[1;37;44m", 15, 1},
    {12, 1, Setter::kColor, 4, 0, "\x1b[0;31m", 4, 0},
    {14, 3, Setter::kColor, 7, 0, "\x1b[0m", 7, 0},
    {20, 5, Setter::kColor, 7, 0, "\x1b[0m", 7, 0},
    {14, 1, Setter::kColor, 6, 2, "\x1b[0;33;42m", 6, 2},
    {7, 0, Setter::kColor, 2, 6, "\x1b[32;43m", 2, 6},
    {7, 0, Setter::kColor, 7, 0, "", 7, 0},
    {7, 0, Setter::kColor, 14, 0, "\x1b[1;33m", 14, 0},  // only the text colour differs
    {14, 0, Setter::kColor, 14, 2, "\x1b[42m", 14, 2},   // only the background differs
    {14, 1, Setter::kColor, 7, 1, "\x1b[0;37;44m", 7, 1},
    {7, 0, Setter::kColor, 32, 1, "", 7, 0},
    {7, 0, Setter::kColor, 15, 8, "", 7, 0},
};

void Apply(const ColorCase& c) {
  switch (c.setter) {
    case Setter::kForeground:
      DoorSetForeground(c.fg);
      break;
    case Setter::kBackground:
      DoorSetBackground(c.bg);
      break;
    case Setter::kColor:
      DoorSetColor(c.fg, c.bg);
      break;
  }
}

TEST_F(RemoteOutput, ColourSettersSendTheSequencesOfTheTable) {
  for (const ColorCase& c : kColorCases) {
    SCOPED_TRACE(::testing::Message() << "from " << c.from_fg << "/" << c.from_bg << " to " << c.fg
                                      << "/" << c.bg << " setter " << static_cast<int>(c.setter));
    State().RemoteForeground = static_cast<uint8_t>(c.from_fg);
    State().RemoteBackground = static_cast<uint8_t>(c.from_bg);
    Apply(c);
    EXPECT_EQ(line_.Received(), c.sent);
    EXPECT_EQ(State().RemoteForeground, c.fg_after);
    EXPECT_EQ(State().RemoteBackground, c.bg_after);
  }
}

TEST(AnsiBuilders, MatchWhatTheSettersSend) {
  EXPECT_EQ(AnsiForeground(14, 7, 0), "\x1b[1;33m");
  EXPECT_EQ(AnsiForeground(2, 14, 1), "\x1b[0;32;44m");
  EXPECT_EQ(AnsiForeground(7, 7, 0), "");
  EXPECT_EQ(AnsiBackground(0, 7), "\x1b[0m");
  EXPECT_EQ(AnsiBackground(0, 14), "\x1b[40m");
  EXPECT_EQ(AnsiColor(15, 1, 7, 0), "\x1b[1;37;44m");
  EXPECT_EQ(AnsiColor(4, 0, 12, 1), "\x1b[0;31m");
}

TEST_F(RemoteOutput, ColourSettersActLocallyToo) {
  DoorSetColor(14, 1);
  EXPECT_EQ(screen().attribute(), MakeAttribute(14, 1));
  DoorSetForeground(28);  // blinking bright red
  EXPECT_EQ(screen().attribute(), MakeAttribute(12, 1, true));
  DoorSetForeground(32);
  DoorSetBackground(8);
  EXPECT_EQ(screen().attribute(), MakeAttribute(12, 1, true));
  EXPECT_EQ(State().LocalForeground, 28);
}

TEST(LocalOutput, ColourStateIsKeptInLocalMode) {
  kiv::testing::DoorFixture door;
  WritableConfig().LocalMode = true;
  DoorSetForeground(14);
  EXPECT_EQ(State().RemoteForeground, 14);
  LocalSetForeground(2);
  // The remembered remote colour is 14 already, so nothing changes.
  DoorSetForeground(14);
  EXPECT_EQ(door.console().screen().attribute(), MakeAttribute(2, 0));
  DoorSetBackground(5);
  EXPECT_EQ(State().RemoteBackground, 5);
  EXPECT_EQ(door.console().screen().attribute(), MakeAttribute(2, 5));
}

TEST(LocalOutput, LocalColoursFollowTheAttributeRules) {
  kiv::testing::DoorFixture door;
  platform::Screen& screen = door.console().screen();
  LocalSetBackground(9);  // taken mod 8
  EXPECT_EQ(screen.attribute(), MakeAttribute(7, 1));
  EXPECT_EQ(State().LocalBackground, 9);
  LocalSetForeground(20);
  EXPECT_EQ(screen.attribute(), MakeAttribute(4, 1, true));
  LocalSetForeground(15);
  EXPECT_EQ(screen.attribute(), MakeAttribute(15, 1));

  WritableConfig().LocalColor = false;
  LocalSetForeground(3);
  LocalSetBackground(2);
  EXPECT_EQ(screen.attribute(), MakeAttribute(15, 1));
  EXPECT_EQ(State().LocalForeground, 3);
  EXPECT_EQ(State().LocalBackground, 2);
}

TEST_F(RemoteOutput, WritesGoToBothSides) {
  DoorWrite("abc");
  DoorWriteLine("de");
  DoorWrite("f");
  EXPECT_EQ(line_.Received(), "abcde\r\nf");
  EXPECT_EQ(door_.ScreenRow(1), "abcde");
  EXPECT_EQ(door_.ScreenRow(2), "f");
  EXPECT_EQ(screen().WhereX(), 2);
}

TEST_F(RemoteOutput, LongLinesAreCutAt255Characters) {
  const std::string text255(255, 'x');
  DoorWriteLine(text255);
  EXPECT_EQ(line_.Received(), text255);
  const std::string text254(254, 'y');
  DoorWriteLine(text254);
  EXPECT_EQ(line_.Received(), text254 + "\r");
}

TEST_F(RemoteOutput, ClearScreenAndGotoXY) {
  DoorWrite("junk");
  DoorClearScreen();
  DoorGotoXY(10, 5);
  EXPECT_EQ(line_.Received(), "junk\x1b[2J\x1b[H\x1b[5;10f");
  EXPECT_EQ(door_.ScreenRow(1), "");
  EXPECT_EQ(screen().WhereX(), 10);
  EXPECT_EQ(screen().WhereY(), 5);
  // Outside the window the local cursor stays; the caller still gets the move.
  DoorGotoXY(81, 1);
  EXPECT_EQ(line_.Received(), "\x1b[1;81f");
  EXPECT_EQ(screen().WhereX(), 10);
}

TEST_F(RemoteOutput, RestartLineNamesNoRowForTheCaller) {
  screen().GotoXY(1, 24);
  DoorWrite("Press a key");
  DoorRestartLine();
  EXPECT_EQ(line_.Received(), "Press a key\r\x1b[K");
  EXPECT_EQ(screen().WhereX(), 1);
  EXPECT_EQ(screen().WhereY(), 24);
  EXPECT_EQ(door_.ScreenRow(24), "Press a key");  // locally written over by what follows
}

TEST_F(RemoteOutput, WithTheLocalScreenOffTheCursorOnlyMoves) {
  WritableConfig().LocalScreenOff = true;
  screen().GotoXY(5, 3);
  DoorWrite("abc");
  EXPECT_EQ(screen().WhereX(), 8);
  EXPECT_EQ(door_.ScreenRow(3), "");
  DoorWriteLine("xy");
  EXPECT_EQ(screen().WhereX(), 1);
  EXPECT_EQ(screen().WhereY(), 4);
  screen().GotoXY(79, 4);
  DoorWrite("abc");  // column 82 is off the window: the cursor stays
  EXPECT_EQ(screen().WhereX(), 79);
  DoorGotoXY(3, 7);
  EXPECT_EQ(screen().WhereX(), 3);
  EXPECT_EQ(screen().WhereY(), 7);
  // The colour setters leave the local side alone.
  DoorSetForeground(14);
  EXPECT_EQ(screen().attribute(), MakeAttribute(7, 0));
  EXPECT_EQ(line_.Received(), "abcxy\r\nabc\x1b[7;3f\x1b[1;33m");
}

TEST_F(RemoteOutput, ClearScreenWithTheLocalScreenOffShowsTheNotice) {
  WritableConfig().LocalScreenOff = true;
  WritableConfig().StatusForeground = 14;
  WritableConfig().StatusBackground = 4;
  DoorClearScreen();
  EXPECT_EQ(line_.Received(), "\x1b[2J\x1b[H");
  // "Gravenholt" is 10 characters: column (80 - 10) / 2 = 35.
  EXPECT_EQ(door_.ScreenRow(10), std::string(34, ' ') + "Gravenholt");
  EXPECT_EQ(door_.ScreenRow(12), std::string(25, ' ') + "Local screen mode turned off.");
  EXPECT_EQ(screen().At(35, 10).attr, MakeAttribute(14, 4));
  EXPECT_EQ(screen().At(1, 1).attr, MakeAttribute(14, 4));
  EXPECT_EQ(screen().WhereX(), 1);
  EXPECT_EQ(screen().WhereY(), 1);
}

TEST_F(RemoteOutput, LocalWritesStayLocal) {
  LocalWrite("ab");
  LocalWriteLine("c");
  EXPECT_EQ(line_.Received(), "");
  EXPECT_EQ(door_.ScreenRow(1), "abc");
  EXPECT_EQ(screen().WhereY(), 2);
}

TEST_F(RemoteOutput, EveryRemoteSendTestsTheCarrier) {
  line_.HangUp();
  EXPECT_EQ(EndingOf([] { RemoteSend(""); }), Ending::Stop());
  bool shown = false;
  for (int row = 1; row <= 25; ++row) shown |= door_.ScreenRow(row) == "Dumbass dropped carrier..";
  EXPECT_TRUE(shown);
}

// A caller who reads nothing: the socket is full, and the door's next write
// waits for room. The wait ends at the session's time limit or inactivity
// limit with that ending, as it ends at a hang-up; short of both it waits
// until the caller reads.
struct BlockedCase {
  const char* name;
  int16_t minutes;       // the drop file's time, 10 minutes into the session
  int64_t idle_seconds;  // since the caller's last key
  const char* reason;    // the ending, or nullptr: the write returns
};

class BlockedOutput : public RemoteOutput, public ::testing::WithParamInterface<BlockedCase> {};

TEST_P(BlockedOutput, AWriteToACallerWhoReadsNothingEndsAtTheSessionsLimit) {
  const BlockedCase& c = GetParam();
  WritableConfig().TimeLeft = c.minutes;
  State().StartMs = door_.clock().Milliseconds();
  door_.clock().Advance(10 * 60'000);
  State().ActivityMs = door_.clock().Milliseconds() - c.idle_seconds * 1000;
  const std::string block(4096, 'f');
  while (send(line_.door_fd(), block.data(), block.size(), MSG_DONTWAIT) > 0) {
  }
  size_t drained = 0;  // by a caller who reads after all
  std::thread reader;
  if (!c.reason) {
    reader = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      char buf[4096];
      for (ssize_t n; (n = recv(line_.peer_fd(), buf, sizeof buf, MSG_DONTWAIT)) > 0;) {
        drained += static_cast<size_t>(n);
      }
    });
  }
  std::string reason;
  const auto start = std::chrono::steady_clock::now();
  const Ending ending = EndingOf([&] { DoorWrite(std::string(2 * block.size(), 'x')); }, &reason);
  const auto waited = std::chrono::steady_clock::now() - start;
  if (reader.joinable()) reader.join();
  if (c.reason) {
    EXPECT_EQ(ending, Ending::Stop());
    EXPECT_EQ(reason, c.reason);
    EXPECT_LT(waited, std::chrono::milliseconds(300));
    // Nothing waits for this caller again, the exit handler's drain included.
    EXPECT_EQ(EndingOf([] { CommShutdown(); }), Ending::None());
  } else {
    EXPECT_EQ(ending, Ending::None());
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_GT(drained, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, BlockedOutput,
    ::testing::Values(BlockedCase{"TimeUsedUp", 10, 30, "time used up"},
                      BlockedCase{"InactivePastFiveMinutes", 45, 301, "inactive"},
                      BlockedCase{"BothTheTimeLimitSaysWhy", 5, 400, "time used up"},
                      BlockedCase{"NeitherTheWriteWaitsForTheCaller", 45, 290, nullptr}),
    kiv::testing::ParamName());

TEST(LocalOutput, NothingIsSentInLocalMode) {
  kiv::testing::DoorFixture door;
  kiv::testing::LinePair line;
  line.InstallAsInheritedLine();
  WritableConfig().LocalMode = true;  // no port opened: a carrier test would end the program
  auto write_locally = [] {
    DoorWriteLine("local");
    DoorSetColor(15, 1);
    DoorClearScreen();
    DoorGotoXY(2, 2);
  };
  EXPECT_EQ(EndingOf(write_locally), Ending::None());
  EXPECT_EQ(line.Received(), "");
}

TEST(LocalOutput, CursorShape) {
  kiv::testing::DoorFixture door;
  HideCursor();
  EXPECT_EQ(door.console().screen().cursor_shape(), platform::CursorShape::kHidden);
  ShowCursor();
  EXPECT_EQ(door.console().screen().cursor_shape(), platform::CursorShape::kUnderline);
}

}  // namespace
}  // namespace kiv::door
