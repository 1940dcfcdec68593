#include "platform/clock.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <ctime>

namespace kiv::platform {
namespace {

void ExpectShows(TestClock& clock, const CalendarDate& date, const TimeOfDay& time) {
  const CalendarDate d = clock.Today();
  const TimeOfDay t = clock.Now();
  EXPECT_EQ(d.year, date.year);
  EXPECT_EQ(d.month, date.month);
  EXPECT_EQ(d.day, date.day);
  EXPECT_EQ(t.hour, time.hour);
  EXPECT_EQ(t.minute, time.minute);
  EXPECT_EQ(t.second, time.second);
  EXPECT_EQ(t.hundredths, time.hundredths);
}

TEST(TestClockTest, AdvanceRunsOverMidnightIntoTheNextDay) {
  struct Case {
    CalendarDate date;
    TimeOfDay time;
    int64_t advance_ms;
    CalendarDate want_date;
    TimeOfDay want_time;
  } cases[] = {
      {{1995, 3, 7}, {10, 0, 0, 0}, 90'061'230, {1995, 3, 8}, {11, 1, 1, 23}},
      {{1995, 3, 7}, {23, 59, 59, 50}, 600, {1995, 3, 8}, {0, 0, 0, 10}},
      {{1995, 3, 31}, {23, 59, 59, 0}, 1000, {1995, 4, 1}, {0, 0, 0, 0}},
      {{1995, 4, 30}, {23, 59, 59, 0}, 1000, {1995, 5, 1}, {0, 0, 0, 0}},
      {{1995, 12, 31}, {23, 30, 0, 0}, 3'600'000, {1996, 1, 1}, {0, 30, 0, 0}},
      {{1996, 2, 28}, {12, 0, 0, 0}, 86'400'000, {1996, 2, 29}, {12, 0, 0, 0}},
      {{1995, 2, 28}, {12, 0, 0, 0}, 86'400'000, {1995, 3, 1}, {12, 0, 0, 0}},
      {{1900, 2, 28}, {12, 0, 0, 0}, 86'400'000, {1900, 3, 1}, {12, 0, 0, 0}},
      {{2000, 2, 28}, {12, 0, 0, 0}, 86'400'000, {2000, 2, 29}, {12, 0, 0, 0}},
      {{1995, 12, 30}, {0, 0, 0, 0}, 3 * 86'400'000LL, {1996, 1, 2}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    TestClock clock(c.date, c.time);
    clock.Advance(c.advance_ms);
    SCOPED_TRACE(::testing::Message() << c.date.year << "-" << c.date.month << "-" << c.date.day
                                      << " +" << c.advance_ms);
    ExpectShows(clock, c.want_date, c.want_time);
    EXPECT_EQ(clock.Milliseconds(), c.advance_ms);
  }
}

TEST(TestClockTest, SleepAdvancesTheTimeAndCountsIt) {
  TestClock clock({1995, 3, 7}, {10, 0, 0, 0});
  clock.Sleep(1500);
  clock.Sleep(250);
  EXPECT_EQ(clock.slept_ms(), 1750);
  EXPECT_EQ(clock.Milliseconds(), 1750);
  EXPECT_EQ(SecondsSinceMidnight(clock.Now()), 10 * 3600 + 1);
  EXPECT_EQ(clock.Now().hundredths, 75);
  clock.Set({1995, 3, 7}, {10, 30, 0, 0});  // setting the time leaves the monotonic count alone
  EXPECT_EQ(SecondsSinceMidnight(clock.Now()), 10 * 3600 + 30 * 60);
  EXPECT_EQ(clock.Milliseconds(), 1750);
}

TEST(TestClockTest, AWallClockJumpMovesTheTimeOfDayButNotTheCount) {
  struct Case {
    const char* what;
    CalendarDate date;
    TimeOfDay time;
    int64_t jump_ms;
    CalendarDate want_date;
    TimeOfDay want_time;
  } cases[] = {
      {"back an hour", {1995, 10, 29}, {3, 0, 0, 0}, -3'600'000, {1995, 10, 29}, {2, 0, 0, 0}},
      {"on an hour", {1995, 3, 26}, {2, 0, 0, 0}, 3'600'000, {1995, 3, 26}, {3, 0, 0, 0}},
      {"back over midnight",
       {1996, 3, 1},
       {0, 30, 0, 0},
       -3'600'000,
       {1996, 2, 29},
       {23, 30, 0, 0}},
      {"back into the old year", {1996, 1, 1}, {0, 0, 0, 0}, -1, {1995, 12, 31}, {23, 59, 59, 99}},
      {"on over midnight", {1995, 12, 31}, {23, 30, 0, 0}, 3'600'000, {1996, 1, 1}, {0, 30, 0, 0}},
      {"back two days",
       {1995, 3, 1},
       {12, 0, 0, 0},
       -2 * 86'400'000LL,
       {1995, 2, 27},
       {12, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestClock clock(c.date, c.time);
    clock.Advance(500);
    clock.JumpWallClock(c.jump_ms - 500);
    ExpectShows(clock, c.want_date, c.want_time);
    EXPECT_EQ(clock.Milliseconds(), 500);
  }
}

TEST(RealClockTest, AgreesWithTheSystemsLocalTime) {
  Clock& clock = RealClock();
  time_t now = time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  TimeOfDay t = clock.Now();
  CalendarDate d = clock.Today();
  int expected = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  int diff = SecondsSinceMidnight(t) - expected;
  if (diff < -43200) diff += 86400;  // the two readings straddled midnight
  EXPECT_LE(std::abs(diff), 2);
  EXPECT_GE(t.hundredths, 0);
  EXPECT_LE(t.hundredths, 99);
  if (diff == 0) {
    EXPECT_EQ(d.year, local.tm_year + 1900);
    EXPECT_EQ(d.month, local.tm_mon + 1);
    EXPECT_EQ(d.day, local.tm_mday);
  }
}

TEST(RealClockTest, SleepWaitsItsTimeWithoutAnyReadableDescriptor) {
  Clock& clock = RealClock();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int wake[] = {-1, fds[0]};  // negative descriptors are skipped
  int64_t start = clock.Milliseconds();
  clock.Sleep(40, wake);
  EXPECT_GE(clock.Milliseconds() - start, 35);
  close(fds[0]);
  close(fds[1]);
}

TEST(RealClockTest, SleepEndsEarlyWhenADescriptorIsReadable) {
  Clock& clock = RealClock();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "k", 1), 1);
  int wake[] = {fds[0]};
  int64_t start = clock.Milliseconds();
  clock.Sleep(3000, wake);
  EXPECT_LT(clock.Milliseconds() - start, 500);
  close(fds[0]);
  close(fds[1]);
}

// A wait while output waits for room ends once the descriptor written to
// takes output, or one of the others is readable; a full one with nothing
// to read waits its time. The room descriptor may be a wake descriptor too
// (a socket read and written).
TEST(RealClockTest, SleepOrRoomEndsWhenTheLineTakesOutputOrBringsInput) {
  struct Case {
    const char* name;
    bool room;        // the socket takes output
    bool input;       // the wake descriptor is readable
    bool room_wakes;  // the room descriptor is among the wake descriptors
    bool early;
  } cases[] = {
      {"room", true, false, false, true},
      {"room, a socket also read", true, false, true, true},
      {"full, input", false, true, false, true},
      {"full, nothing to read", false, false, false, false},
      {"full socket also read, nothing to read", false, false, true, false},
  };
  Clock& clock = RealClock();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int sockets[2], input[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sockets), 0);
    ASSERT_EQ(pipe(input), 0);
    if (!c.room) {
      const std::string block(4096, 'z');
      while (write(sockets[0], block.data(), block.size()) > 0) {
      }
    }
    if (c.input) {
      ASSERT_EQ(write(input[1], "k", 1), 1);
    }
    const int wake[] = {c.room_wakes ? sockets[0] : input[0]};
    const int64_t start = clock.Milliseconds();
    clock.SleepOrRoom(c.early ? 3000 : 40, wake, sockets[0]);
    const int64_t slept = clock.Milliseconds() - start;
    if (c.early) {
      EXPECT_LT(slept, 500);
    } else {
      EXPECT_GE(slept, 35);
    }
    for (int fd : {sockets[0], sockets[1], input[0], input[1]}) close(fd);
  }
}

// The test clock cannot tell room: the wait takes its whole time.
TEST(TestClockTest, SleepOrRoomSleepsTheWholeTime) {
  TestClock clock;
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  clock.SleepOrRoom(250, {}, sockets[0]);
  EXPECT_EQ(clock.slept_ms(), 250);
  close(sockets[0]);
  close(sockets[1]);
}

}  // namespace
}  // namespace kiv::platform
