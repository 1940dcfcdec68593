// The DOS packed date-time, in local time: (year - 1980, month, day) in the
// high word and (hour, minute, second / 2) in the low word. It holds
// 1980-01-01 00:00:00 to 2107-12-31 23:59:58 in steps of two seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

namespace kiv::platform {

// Wall-clock time in the local zone, counted as if every day had 86400 s.
using LocalSeconds = std::chrono::local_seconds;

constexpr LocalSeconds kFirstDosTime{std::chrono::local_days{std::chrono::year{1980} / 1 / 1}};
constexpr LocalSeconds kLastDosTime{std::chrono::local_days{std::chrono::year{2107} / 12 / 31} +
                                 std::chrono::hours{23} + std::chrono::minutes{59} +
                                 std::chrono::seconds{58}};

// The fields as packed: month 1..12, day 1..31, second even.
struct DosFields {
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
DosFields UnpackDosFields(uint32_t dos_time);

// An odd second falls to the even one before it; times before the first DOS
// time give the first, times after the last give the last.
uint32_t PackDosTime(LocalSeconds t);
// Fields out of range carry over as the calendar does (day 0 is the last day
// of the month before).
LocalSeconds UnpackDosTime(uint32_t dos_time);

// Between system time and local time, by the zone's rules (summer time
// included); a local time that a change of zone skips is taken as mktime does.
LocalSeconds LocalTimeOf(std::time_t t);
std::time_t SystemTimeOf(LocalSeconds t);

// The packed date-time of a system time, and back.
uint32_t ToDosDateTime(std::time_t t);
std::time_t FromDosDateTime(uint32_t dos_time);

}  // namespace kiv::platform
