// Time of day, the date and waiting. The real clock reads the system clock and
// sleeps in poll(); the test clock is set and advanced by hand, so that time
// limits and pauses are tested without waiting.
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
  // A monotonic count of milliseconds, for measuring waits.
  virtual int64_t Milliseconds() = 0;
  // Waits up to ms milliseconds, returning early when one of the descriptors
  // is readable (or has hung up) or a signal arrives. The test clock advances
  // by ms instead.
  virtual void Sleep(int ms, std::span<const int> wake_fds = {}) = 0;
};

// The process's real clock (one instance).
Clock& RealClock();

class TestClock : public Clock {
 public:
  TestClock() = default;
  TestClock(CalendarDate date, TimeOfDay time) { Set(date, time); }

  void Set(CalendarDate date, TimeOfDay time);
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
