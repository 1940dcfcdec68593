// The real clock and the test clock. The real clock keeps the broken-down
// local time of the current second, so that the status line can ask for the
// time on every poll without a localtime call each time.
#include "platform/clock.h"

#include <poll.h>
#include <time.h>

#include <array>
#include <ctime>

namespace kiv::platform {

namespace {

constexpr int64_t kMsPerDay = 86'400'000;

class SystemClock : public Clock {
 public:
  TimeOfDay Now() override {
    timespec ts = RealTime();
    const std::tm& local = LocalAt(ts.tv_sec);
    return TimeOfDay{local.tm_hour, local.tm_min, local.tm_sec,
                     static_cast<int>(ts.tv_nsec / 10'000'000)};
  }

  CalendarDate Today() override {
    const std::tm& local = LocalAt(RealTime().tv_sec);
    return CalendarDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  }

  int64_t Milliseconds() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
  }

  void Sleep(int ms, std::span<const int> wake_fds) override {
    constexpr size_t kMaxFds = 8;
    std::array<pollfd, kMaxFds> fds{};
    nfds_t count = 0;
    for (int fd : wake_fds) {
      if (fd < 0 || count == kMaxFds) continue;
      fds[count++] = pollfd{fd, POLLIN, 0};
    }
    // A signal (EINTR) or a readable descriptor ends the wait early.
    poll(count ? fds.data() : nullptr, count, ms < 0 ? 0 : ms);
  }

  void SleepOrRoom(int ms, std::span<const int> wake_fds, int room_fd) override {
    constexpr size_t kMaxFds = 8;
    std::array<pollfd, kMaxFds + 1> fds{};
    nfds_t count = 0;
    bool room_asked = false;
    for (int fd : wake_fds) {
      if (fd < 0 || count == kMaxFds) continue;
      const bool room_here = fd == room_fd;  // a socket: one entry asks both
      room_asked = room_asked || room_here;
      fds[count++] = pollfd{fd, static_cast<short>(room_here ? POLLIN | POLLOUT : POLLIN), 0};
    }
    if (!room_asked && room_fd >= 0) fds[count++] = pollfd{room_fd, POLLOUT, 0};
    poll(count ? fds.data() : nullptr, count, ms < 0 ? 0 : ms);
  }

 private:
  static timespec RealTime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
  }

  const std::tm& LocalAt(time_t second) {
    if (second != cached_second_) {
      localtime_r(&second, &cached_);
      cached_second_ = second;
    }
    return cached_;
  }

  time_t cached_second_ = -1;
  std::tm cached_{};
};

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeapYear(year)) return 29;
  return kDays[(month - 1) % 12];
}

void NextDay(CalendarDate& date) {
  if (++date.day <= DaysInMonth(date.year, date.month)) return;
  date.day = 1;
  if (++date.month <= 12) return;
  date.month = 1;
  ++date.year;
}

void PreviousDay(CalendarDate& date) {
  if (--date.day >= 1) return;
  if (--date.month < 1) {
    date.month = 12;
    --date.year;
  }
  date.day = DaysInMonth(date.year, date.month);
}

}  // namespace

Clock& RealClock() {
  static SystemClock clock;
  return clock;
}

void TestClock::Set(CalendarDate date, TimeOfDay time) {
  date_ = date;
  ms_of_day_ = static_cast<int64_t>(SecondsSinceMidnight(time)) * 1000 + time.hundredths * 10;
}

void TestClock::Advance(int64_t ms) {
  if (ms <= 0) return;
  elapsed_ms_ += ms;
  JumpWallClock(ms);
}

void TestClock::JumpWallClock(int64_t ms) {
  ms_of_day_ += ms;
  while (ms_of_day_ >= kMsPerDay) {
    ms_of_day_ -= kMsPerDay;
    NextDay(date_);
  }
  while (ms_of_day_ < 0) {
    ms_of_day_ += kMsPerDay;
    PreviousDay(date_);
  }
}

TimeOfDay TestClock::Now() {
  int64_t seconds = ms_of_day_ / 1000;
  return TimeOfDay{static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                   static_cast<int>(seconds % 60), static_cast<int>(ms_of_day_ % 1000 / 10)};
}

CalendarDate TestClock::Today() { return date_; }

void TestClock::Sleep(int ms, std::span<const int> /*wake_fds*/) {
  if (ms <= 0) return;
  Advance(ms);
  slept_ms_ += ms;
}

}  // namespace kiv::platform
