// The door's surroundings: the start-up report, the RIPscrip query and the
// door's pause, on the test clock.
#include "doorkit/environment.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <utility>

#include "doorkit/comm.h"
#include "doorkit/door_input.h"
#include "doorkit/door_session.h"
#include "doorkit/status_line.h"
#include "platform/idle.h"
#include "platform/line.h"
#include "platform/screen.h"
#include "tests/support/ending.h"
#include "tests/support/test_support.h"

namespace kiv::door {
namespace {

using kiv::testing::Ending;
using kiv::testing::EndingOf;

class RemoteEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    line_.ConnectCaller();
  }
  kiv::testing::DoorFixture door_;
  kiv::testing::LinePair line_;
};

// The RIP query and the cursor-position request in one write, then the line
// end after the wait.
constexpr char kQuery[] = "\x1b[0;30m\r\n\x1b[!\x1b[6n\r\n";

TEST_F(RemoteEnvironment, ARipTerminalIsRecognised) {
  line_.TypeNow("RIPSCRIP015400\r");
  EXPECT_TRUE(DetectRip());
  EXPECT_EQ(line_.Received(), kQuery);
  EXPECT_EQ(door_.ScreenRow(2), "Checking for RIP");
  EXPECT_EQ(door_.ScreenRow(3), "Rip Detected");
  EXPECT_TRUE(State().LastKeyRemote);
  EXPECT_FALSE(CommCharAvailable());  // the line end after the answer is dropped too
}

// The whole wait when nothing answers: 222 ms to settle and 666 polls' worth
// of 2 ms, by the clock.
constexpr int64_t kRipWaitMs = 222 + 666 * 2;

TEST_F(RemoteEnvironment, NoAnswerCostsTheWholeWait) {
  EXPECT_FALSE(DetectRip());
  EXPECT_EQ(line_.Received(), kQuery);
  EXPECT_EQ(door_.ScreenRow(2), "Checking for RIP");
  EXPECT_EQ(door_.ScreenRow(3), "");
  EXPECT_FALSE(State().LastKeyRemote);
  EXPECT_GE(door_.clock().Milliseconds(), kRipWaitMs);
  EXPECT_LT(door_.clock().Milliseconds(), kRipWaitMs + platform::kIdleWaitMs);
}

// Each poll costs a little more than its pause, as system calls do.
class SlowPollClock : public platform::TestClock {
 public:
  void Sleep(int ms, std::span<const int> wake_fds = {}) override {
    TestClock::Sleep(ms, wake_fds);
    Advance(1);
  }
};

TEST_F(RemoteEnvironment, TheWaitIsTimedByTheClockNotByCountingPolls) {
  SlowPollClock clock;
  UseClock(&clock);
  EXPECT_FALSE(DetectRip());
  UseClock(&door_.clock());
  EXPECT_GE(clock.Milliseconds(), kRipWaitMs);
  EXPECT_LT(clock.Milliseconds(), kRipWaitMs + platform::kIdleWaitMs + 1);
}

TEST_F(RemoteEnvironment, AnAnswerThatIsNotRipCounts14Characters) {
  line_.TypeNow("ANSI-TERMINAL-XYZ");
  EXPECT_FALSE(DetectRip());
  // Fourteen characters end the wait early; the rest stays in the line.
  std::string rest;
  while (CommCharAvailable()) rest += CommReadChar();
  EXPECT_EQ(rest, "XYZ");
  EXPECT_LT(door_.clock().slept_ms(), kRipWaitMs);
}

// A UTF-8 caller's answer is read decoded: RIP's ASCII answer is recognised,
// and a terminal that answers in other characters is cut off after fourteen
// characters, not bytes.
TEST_F(RemoteEnvironment, AUtf8CallersAnswerIsReadInCharacters) {
  WritableConfig().Utf8 = true;
  line_.TypeNow("RIPSCRIP015400\r");
  EXPECT_TRUE(DetectRip());
  EXPECT_FALSE(CommCharAvailable());

  std::string answer;
  for (int i = 0; i < 17; ++i) answer += "\u2500";
  line_.TypeNow(answer);
  EXPECT_FALSE(DetectRip());
  std::string rest;
  while (CommCharAvailable()) rest += CommReadChar();
  EXPECT_EQ(rest, "\xC4\xC4\xC4");
}

// The query, then the prompt's line input (with time enough on the clock).
class RemoteQueryThenPrompt : public RemoteEnvironment {
 protected:
  void SetUp() override {
    RemoteEnvironment::SetUp();
    WritableConfig().TimeLeft = 60;
    State().StartMs = ReadMilliseconds();
    NoteActivity();
  }
};

// A terminal that is not RIP answers only the cursor request: the wait ends
// on its report, and the report never reaches the typed input, whether it
// comes at once, in pieces, or only after the wait.
TEST_F(RemoteQueryThenPrompt, ACursorReportEndsTheWaitAndIsNotTyped) {
  line_.TypeNow("\x1b[25;1Rdir\r");
  EXPECT_FALSE(DetectRip());
  EXPECT_EQ(line_.Received(), kQuery);
  EXPECT_EQ(door_.clock().Milliseconds(), 0);
  EXPECT_TRUE(State().CursorReportSeen);
  EXPECT_EQ(DoorReadLine(), "dir");  // typed after the report: no part of any answer
}

TEST_F(RemoteQueryThenPrompt, AReportAfterTheRipAnswerIsTakenOutAtThePrompt) {
  line_.TypeNow("RIPSCRIP015400\r\n\x1b[2;1R");
  EXPECT_TRUE(DetectRip());
  line_.TypeNow("dir\r");
  EXPECT_EQ(DoorReadLine(), "dir");
  EXPECT_TRUE(State().CursorReportSeen);
}

TEST_F(RemoteQueryThenPrompt, AReportLaterThanTheWaitIsTakenOutAtThePrompt) {
  EXPECT_FALSE(DetectRip());
  EXPECT_GE(door_.clock().Milliseconds(), kRipWaitMs);
  line_.TypeNow("\x1b[25;");
  EXPECT_FALSE(DoorKeyPressed());  // the start of the report is no key
  line_.TypeNow("1Rcd\r");
  EXPECT_EQ(DoorReadLine(), "cd");
  EXPECT_EQ(line_.Received(), std::string(kQuery) + "cd\r\n");
}

TEST_F(RemoteEnvironment, CarrierLossDuringTheQueryEndsTheProgram) {
  line_.HangUp();
  EXPECT_EQ(EndingOf([] { DetectRip(); }), Ending::Stop());
}

TEST(LocalEnvironment, NoRipQueryInLocalMode) {
  kiv::testing::DoorFixture door;
  WritableConfig().LocalMode = true;
  EXPECT_FALSE(DetectRip());
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(door.ScreenRow(row), "");
  EXPECT_EQ(door.clock().slept_ms(), 0);
}

TEST(LocalEnvironment, ReportNamesTheDriverOfEveryMethodButTheInternalOne) {
  const std::pair<CommMethod, const char*> cases[] = {
      {CommMethod::kInternal, ""},
      {CommMethod::kDigi, "the driver"},
      {CommMethod::kFossil, "the driver"},
      {CommMethod::kExtendedFossil, "the driver"},
  };
  for (const auto& [method, second_row] : cases) {
    kiv::testing::DoorFixture door;
    WritableConfig().LocalMode = true;
    WritableConfig().Comm = method;
    ReportEnvironment("the driver");
    EXPECT_EQ(door.ScreenRow(1), "No Multiplexer Detected");
    EXPECT_EQ(door.ScreenRow(2), second_row);
    EXPECT_EQ(door.console().screen().At(1, 1).attr, platform::MakeAttribute(2, 0));
    EXPECT_EQ(State().RemoteForeground, 7);
  }
}

TEST_F(RemoteEnvironment, ReportShowsTheFossilIdentificationInLightGreen) {
  ReportEnvironment("KIV line: socket");
  EXPECT_EQ(door_.ScreenRow(1), "No Multiplexer Detected");
  EXPECT_EQ(door_.ScreenRow(2), "KIV line: socket");
  EXPECT_EQ(door_.console().screen().At(1, 2).attr, platform::MakeAttribute(10, 0));
  EXPECT_EQ(door_.console().screen().attribute(), platform::MakeAttribute(7, 0));
  EXPECT_EQ(line_.Received(), "\x1b[32m\x1b[1;32m\x1b[0m");
}

TEST_F(RemoteEnvironment, ReportWarnsTheSysopInYellowAndTheCallerSeesNothingOfIt) {
  ReportEnvironment("KIV line: socket", {"line 2 warning", "line 5 warning"});
  EXPECT_EQ(door_.ScreenRow(3), "line 2 warning");
  EXPECT_EQ(door_.ScreenRow(4), "line 5 warning");
  EXPECT_EQ(door_.console().screen().At(1, 3).attr, platform::MakeAttribute(14, 0));
  EXPECT_EQ(door_.console().screen().attribute(), platform::MakeAttribute(7, 0));
  EXPECT_EQ(line_.Received(), "\x1b[32m\x1b[1;32m\x1b[0m");
  EXPECT_GE(door_.clock().slept_ms(), 2000);  // time for the sysop to read them
}

TEST(LocalEnvironment, DoorDelayWaitsOnTheSessionClock) {
  kiv::testing::DoorFixture door;
  int64_t start = door.clock().Milliseconds();
  DoorDelay(125);
  EXPECT_EQ(door.clock().Milliseconds() - start, 125);
  DoorDelay(0);
  DoorDelay(-5);
  EXPECT_EQ(door.clock().Milliseconds() - start, 125);
}

TEST(LocalEnvironment, ReleaseTimeSliceIsTheIdleWait) {
  kiv::testing::DoorFixture door;
  ReleaseTimeSlice();
  EXPECT_EQ(door.clock().slept_ms(), platform::kIdleWaitMs);
}

}  // namespace
}  // namespace kiv::door
