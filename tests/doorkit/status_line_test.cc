// The status row, the time limit, inactivity and carrier loss, on the test
// clock (the fixture starts at 10:00:00).
#include "doorkit/status_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "doorkit/comm.h"
#include "doorkit/door_input.h"
#include "doorkit/door_output.h"
#include "doorkit/door_session.h"
#include "doorkit/sysop_keys.h"
#include "platform/screen.h"
#include "tests/doorkit/local_caller_test.h"
#include "tests/support/ending.h"
#include "tests/support/test_support.h"

namespace kiv::door {
namespace {

using kiv::testing::Ending;
using kiv::testing::EndingOf;

constexpr int64_t kSecond = 1000;
constexpr int64_t kMinute = 60 * kSecond;

class StatusLine : public LocalCallerTest {
 protected:
  // Text of the status row from a column on.
  std::string StatusText(int column, size_t length) {
    return screen().RowText(25).substr(static_cast<size_t>(column - 1), length);
  }
  std::string Clock() { return StatusText(74, 7).substr(0, StatusText(74, 7).find(' ')); }
  bool ScreenShows(const std::string& text) {
    for (int row = 1; row <= 25; ++row)
      if (screen().RowText(row).find(text) != std::string::npos) return true;
    return false;
  }
  // Advances the clock to ms_after_start and runs one status update, for a
  // caller who keeps typing (no inactivity).
  void UpdateAt(int64_t ms_after_start) {
    door_.clock().Advance(ms_after_start - elapsed_);
    elapsed_ = ms_after_start;
    NoteActivity();
    StatusUpdate();
  }

  int64_t elapsed_ = 0;
};

TEST_F(StatusLine, DrawsNamesBannerAndClockAtTheirColumns) {
  screen().GotoXY(7, 4);
  LocalSetForeground(14);
  WritableConfig().StatusForeground = 15;
  WritableConfig().StatusBackground = 1;
  StatusUpdate();
  EXPECT_EQ(StatusText(1, 9), "JOHN DOE ");
  // The first update falls on a clock second of 0: the banner.
  EXPECT_EQ(StatusText(31, 18), "Obri's Mirvox Hack");
  EXPECT_EQ(Clock(), "30:00");
  EXPECT_EQ(screen().At(1, 25).attr, platform::MakeAttribute(15, 1));
  EXPECT_EQ(screen().At(80, 25).attr, platform::MakeAttribute(15, 1));
  // The window, the cursor and the colours are back.
  EXPECT_EQ(screen().window(), (platform::Window{1, 1, 80, 24}));
  EXPECT_EQ(screen().WhereX(), 7);
  EXPECT_EQ(screen().WhereY(), 4);
  EXPECT_EQ(screen().attribute(), platform::MakeAttribute(14, 0));
  EXPECT_EQ(State().LocalForeground, 14);
  EXPECT_EQ(screen().cursor_shape(), platform::CursorShape::kUnderline);
}

TEST_F(StatusLine, ClockRunsDownAndTheSessionEndsAtTheLimit) {
  UpdateAt(0);
  EXPECT_EQ(Clock(), "30:00");
  UpdateAt(1 * kSecond);
  EXPECT_EQ(Clock(), "29:59");
  UpdateAt(9 * kSecond);
  EXPECT_EQ(Clock(), "29:51");
  UpdateAt(60 * kSecond);
  EXPECT_EQ(Clock(), "29:00");
  UpdateAt(29 * kMinute + 59 * kSecond);
  EXPECT_EQ(Clock(), "0:01");
  EXPECT_EQ(MinutesLeft(), 1);
  std::string reason;
  EXPECT_EQ(EndingOf([&] { UpdateAt(30 * kMinute); }, &reason), Ending::Stop());
  EXPECT_EQ(reason, "time used up");
  EXPECT_EQ(MinutesLeft(), 0);
}

TEST_F(StatusLine, TheRotatingTextChangesEveryThreeSeconds) {
  struct Case {
    int64_t at;  // ms after the start
    int column;
    std::string text;
  };
  const std::string node_text = "Gravenholt - Node 1";  // 19 characters: column 40 - 9
  const Case cases[] = {
      {3 * kSecond, 27, kMakerCredit},           // shows 29:57
      {6 * kSecond, 31, "Obri's Mirvox Hack"},   // 29:54
      {9 * kSecond, 31, node_text},              // 29:51
      {10 * kSecond, 31, node_text},             // 29:50: not a multiple of 3, unchanged
      {12 * kSecond, 27, kMakerCredit},          // 29:48
      {15 * kSecond, 31, "Obri's Mirvox Hack"},  // 29:45
      {18 * kSecond, 31, node_text},             // 29:42
  };
  UpdateAt(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    UpdateAt(c.at);
    EXPECT_EQ(StatusText(c.column, c.text.size()), c.text);
    EXPECT_EQ(StatusText(1, 8), "JOHN DOE");
  }
  EXPECT_EQ(std::strlen(kMakerCredit), 26u);
}

TEST_F(StatusLine, MidnightIsCrossedOnce) {
  door_.clock().Set({1995, 3, 7}, {23, 59, 0, 0});
  State().StartMs = ReadMilliseconds();
  NoteActivity();
  door_.clock().Advance(2 * kMinute);
  EXPECT_EQ(MinutesLeft(), 28);
  StatusUpdate();
  EXPECT_EQ(Clock(), "28:00");
}

// The wall clock jumps (summer time, the sysop setting the clock) while the
// caller is on: only the time that passed counts against the limit.
struct WallJump {
  const char* what;
  platform::CalendarDate date;
  platform::TimeOfDay start;
  int64_t jump_ms;
};
constexpr int64_t kHour = 60 * kMinute;
const WallJump kWallJumps[] = {
    {"summer time ends", {1995, 10, 29}, {2, 55, 0, 0}, -kHour},
    {"summer time begins", {1995, 3, 26}, {1, 55, 0, 0}, kHour},
    {"summer time ends just after midnight", {1996, 3, 1}, {0, 0, 0, 0}, -kHour},
    {"summer time begins just before midnight", {1995, 12, 31}, {23, 0, 0, 0}, kHour},
    {"the sysop sets the clock on 25 minutes", {1995, 3, 7}, {10, 0, 0, 0}, 25 * kMinute},
    {"the sysop sets the clock back five hours", {1995, 3, 7}, {10, 0, 0, 0}, -5 * kHour},
};

TEST_F(StatusLine, AWallClockJumpLeavesTheTimeLeftAlone) {
  for (const WallJump& c : kWallJumps) {
    SCOPED_TRACE(c.what);
    door_.clock().Set(c.date, c.start);
    State().StartMs = ReadMilliseconds();
    elapsed_ = 0;
    UpdateAt(10 * kMinute);
    EXPECT_EQ(Clock(), "20:00");
    door_.clock().JumpWallClock(c.jump_ms);
    EXPECT_EQ(EndingOf([&] { UpdateAt(10 * kMinute + 1 * kSecond); }), Ending::None());
    EXPECT_EQ(MinutesLeft(), 20);
    EXPECT_EQ(Clock(), "19:59");
    EXPECT_EQ(EndingOf([&] { UpdateAt(30 * kMinute); }), Ending::Stop());
  }
}

TEST_F(StatusLine, SysopTimeKeysMoveTheLimit) {
  UpdateAt(0);
  HandleSysopKey(65);  // F7
  EXPECT_EQ(State().TimeAdjust, 5);
  UpdateAt(1 * kSecond);
  EXPECT_EQ(Clock(), "34:59");
  HandleSysopKey(66);  // F8
  HandleSysopKey(66);
  UpdateAt(2 * kSecond);
  EXPECT_EQ(Clock(), "24:58");
}

TEST_F(StatusLine, F8WithThreeMinutesLeftEndsTheSessionAtTheNextUpdate) {
  WritableConfig().TimeLeft = 3;
  UpdateAt(0);
  EXPECT_EQ(Clock(), "3:00");
  HandleSysopKey(66);
  EXPECT_EQ(EndingOf([&] { UpdateAt(1 * kSecond); }), Ending::Stop());
}

TEST_F(StatusLine, WithTheStatusLineOffTheCallerIsNeverTimedOut) {
  WritableConfig().StatusLineOn = false;
  WritableConfig().TimeLeft = 1;
  auto three_rounds = [&] {
    for (int round = 0; round < 3; ++round) {
      door_.clock().Advance(4 * kMinute);
      door_.TypeLocal("x");
      EXPECT_EQ(DoorReadKey(), 'x');
      for (int i = 0; i < 10; ++i) PollInput();  // ten idle seconds
    }
  };
  EXPECT_EQ(EndingOf(three_rounds), Ending::None());
  EXPECT_EQ(door_.ScreenRow(25), "");
}

// At the prompt the key wait sleeps to the status clock's next second, and
// the clock shows it when the wait ends.
TEST_F(StatusLine, TheIdleKeyWaitWakesOnTheClocksSeconds) {
  door_.clock().Advance(300);
  PollInput();
  EXPECT_EQ(door_.clock().Milliseconds(), 1 * kSecond);
  EXPECT_EQ(Clock(), "29:59");
  PollInput();
  EXPECT_EQ(door_.clock().Milliseconds(), 2 * kSecond);
  EXPECT_EQ(Clock(), "29:58");
  EXPECT_EQ(NextTimeCheckMs(), 3 * kSecond);
}

TEST_F(StatusLine, LongNamesAreClippedToTheRow) {
  WritableConfig().UserFirstName = std::string(70, 'F');
  WritableConfig().UserLastName = std::string(70, 'L');
  screen().GotoXY(1, 24);
  screen().Write("last text row");
  StatusUpdate();
  // Nothing scrolled: the text window's last row is still there.
  EXPECT_EQ(door_.ScreenRow(24), "last text row");
  EXPECT_EQ(StatusText(1, 30), std::string(30, 'F'));
  EXPECT_EQ(Clock(), "30:00");
}

TEST_F(StatusLine, LocalScreenOffLeavesTheCursorHidden) {
  WritableConfig().LocalScreenOff = true;
  StatusUpdate();
  EXPECT_EQ(screen().cursor_shape(), platform::CursorShape::kHidden);
}

class Inactivity : public StatusLine {
 protected:
  int Warnings() {
    int count = 0;
    for (int row = 1; row <= 25; ++row)
      count += screen().RowText(row).starts_with(kWarning) ? 1 : 0;
    return count;
  }
  static constexpr char kWarning[] =
      "WARNING!! 5 minute inactivity results in hanging up! You're at 3!";
};

TEST_F(Inactivity, WarnsOnceAtThreeMinutesAndHangsUpAfterFive) {
  door_.clock().Advance(179 * kSecond);
  InactivityCheck();
  EXPECT_EQ(Warnings(), 0);
  door_.clock().Advance(1 * kSecond);
  InactivityCheck();
  EXPECT_EQ(Warnings(), 1);
  EXPECT_EQ(State().RemoteForeground, 4);
  door_.clock().Advance(60 * kSecond);
  InactivityCheck();
  EXPECT_EQ(Warnings(), 1);
  door_.clock().Advance(60 * kSecond);  // exactly 5 minutes
  EXPECT_EQ(EndingOf([] { InactivityCheck(); }), Ending::None());
  door_.clock().Advance(1 * kSecond);
  std::string reason;
  EXPECT_EQ(EndingOf([] { InactivityCheck(); }, &reason), Ending::Stop());
  EXPECT_EQ(reason, "inactive");
  EXPECT_TRUE(ScreenShows("User inactive for more than 5 minutes."));
  EXPECT_TRUE(ScreenShows("Inactive for more than 5 minutes."));
}

TEST_F(Inactivity, AWallClockJumpNeitherWarnsNorHangsUp) {
  for (const WallJump& c : kWallJumps) {
    SCOPED_TRACE(c.what);
    door_.clock().Set(c.date, c.start);
    NoteActivity();
    door_.clock().Advance(2 * kMinute);
    door_.clock().JumpWallClock(c.jump_ms);
    EXPECT_EQ(EndingOf([] { InactivityCheck(); }), Ending::None());
    EXPECT_FALSE(State().InactivityWarned);
    door_.clock().Advance(1 * kMinute);
    InactivityCheck();
    EXPECT_TRUE(State().InactivityWarned);
    door_.clock().Advance(2 * kMinute + 1 * kSecond);
    EXPECT_EQ(EndingOf([] { InactivityCheck(); }), Ending::Stop());
  }
}

TEST_F(Inactivity, HoursCount) {
  door_.clock().Advance(60 * kMinute + 10 * kSecond);
  EXPECT_EQ(EndingOf([] { InactivityCheck(); }), Ending::Stop());
}

TEST_F(Inactivity, AKeyRenewsTheReferenceAndTheWarning) {
  door_.clock().Advance(170 * kSecond);
  door_.TypeLocal("k");
  EXPECT_EQ(DoorReadKey(), 'k');
  door_.clock().Advance(170 * kSecond);  // 340 s since the start, 170 since the key
  InactivityCheck();
  EXPECT_EQ(Warnings(), 0);
  door_.clock().Advance(10 * kSecond);
  InactivityCheck();
  EXPECT_EQ(Warnings(), 1);
  door_.TypeLocal("k");
  EXPECT_EQ(DoorReadKey(), 'k');
  door_.clock().Advance(180 * kSecond);
  InactivityCheck();
  EXPECT_EQ(Warnings(), 2);
}

// The sysop at the keyboard keeps no idle caller on: a key a minute from the
// sysop, none from the caller, and the caller is hung up on after 5 minutes.
TEST_F(Inactivity, TheSysopsKeysKeepNoIdleCallerOn) {
  kiv::testing::LinePair line;
  line.ConnectCaller();
  for (int minute = 1; minute <= 5; ++minute) {
    door_.clock().Advance(1 * kMinute);
    door_.TypeLocal("s");
    EXPECT_EQ(DoorReadKey(), 's');
  }
  EXPECT_EQ(Warnings(), 1);
  door_.clock().Advance(1 * kSecond);
  EXPECT_EQ(EndingOf([] { DoorReadKey(); }), Ending::Stop());
  EXPECT_TRUE(line.Received().ends_with("Inactive for more than 5 minutes.\r\n"));
}

TEST_F(Inactivity, TheCallerIsWarnedAndToldOverTheLine) {
  kiv::testing::LinePair line;
  line.ConnectCaller();
  door_.clock().Advance(3 * kMinute);
  InactivityCheck();
  EXPECT_EQ(line.Received(), std::string("\r\n\x1b[31m") + kWarning + "\r\n");
  door_.clock().Advance(3 * kMinute);
  EXPECT_EQ(EndingOf([] { InactivityCheck(); }), Ending::Stop());
  EXPECT_EQ(line.Received(), "Inactive for more than 5 minutes.\r\n");
}

TEST_F(StatusLine, PeerHangingUpEndsTheWaitWithTheCarrierMessage) {
  kiv::testing::LinePair line;
  line.ConnectCaller();
  line.HangUp();
  EXPECT_EQ(EndingOf([] { DoorReadKey(); }), Ending::Stop());
  EXPECT_TRUE(ScreenShows("Dumbass dropped carrier.."));
}

}  // namespace
}  // namespace kiv::door
