// Time of day, the date, a monotonic count and waiting. The real clock reads
// the system clock and sleeps in poll(); the test clock is set and advanced by
// hand, so that time limits and pauses are tested without waiting. The time of
// day is for showing; durations are measured on the monotonic count, which a
// change of the time of day (summer time, the clock being set) leaves alone.
#pragma once

#include <cstdint>
#include <span>

namespace kiv::platform {

struct TimeOfDay {
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

struct CalendarDate {
  int year = 1980, month = 1, day = 1;
};

inline int SecondsSinceMidnight(const TimeOfDay& t) {
  return t.hour * 3600 + t.minute * 60 + t.second;
}

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimeOfDay Now() = 0;  // local time
  virtual CalendarDate Today() = 0;
  // A monotonic count of milliseconds, for measuring waits and time limits.
  virtual int64_t Milliseconds() = 0;
  // Waits up to ms milliseconds, returning early when one of the descriptors
  // is readable (or has hung up) or a signal arrives. The test clock advances
  // by ms instead.
  virtual void Sleep(int ms, std::span<const int> wake_fds = {}) = 0;
  // Sleep that also ends early once room_fd can be written to (or has hung
  // up): a wait while output waits for room. A test clock cannot tell room
  // and sleeps as Sleep does, the whole ms.
  virtual void SleepOrRoom(int ms, std::span<const int> wake_fds, int room_fd) {
    (void)room_fd;
    Sleep(ms, wake_fds);
  }
};

// The process's real clock (one instance).
Clock& RealClock();

class TestClock : public Clock {
 public:
  TestClock() = default;
  TestClock(CalendarDate date, TimeOfDay time) { Set(date, time); }

  // Set and JumpWallClock move the date and the time of day only, as a
  // change to or from summer time or the clock being set does.
  void Set(CalendarDate date, TimeOfDay time);
  void JumpWallClock(int64_t ms);  // either way, over midnight into another day
  // Time passing: the monotonic count and the time of day move together.
  void Advance(int64_t ms);  // runs over midnight into the next day

  TimeOfDay Now() override;
  CalendarDate Today() override;
  int64_t Milliseconds() override { return elapsed_ms_; }
  void Sleep(int ms, std::span<const int> wake_fds = {}) override;

  // Total milliseconds slept through Sleep().
  int64_t slept_ms() const { return slept_ms_; }

 private:
  CalendarDate date_;
  int64_t ms_of_day_ = 0;
  int64_t elapsed_ms_ = 0;
  int64_t slept_ms_ = 0;
};

}  // namespace kiv::platform
