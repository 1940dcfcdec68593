#include "platform/dos_time.h"

#include <algorithm>

namespace kiv::platform {

namespace chr = std::chrono;

DosFields UnpackDosFields(uint32_t dos_time) {
  uint32_t date = dos_time >> 16;
  uint32_t time = dos_time & 0xFFFF;
  return DosFields{static_cast<int>(date >> 9) + 1980,   static_cast<int>(date >> 5 & 0x0F),
                   static_cast<int>(date & 0x1F),        static_cast<int>(time >> 11),
                   static_cast<int>(time >> 5 & 0x3F),   static_cast<int>(time & 0x1F) * 2};
}

uint32_t PackDosTime(LocalSeconds t) {
  t = std::clamp(t, kFirstDosTime, kLastDosTime);
  chr::local_days day = chr::floor<chr::days>(t);
  chr::year_month_day date{day};
  chr::hh_mm_ss clock{t - day};
  auto packed_date = static_cast<uint32_t>(static_cast<int>(date.year()) - 1980) << 9 |
                     static_cast<unsigned>(date.month()) << 5 | static_cast<unsigned>(date.day());
  auto packed_time = static_cast<uint32_t>(clock.hours().count()) << 11 |
                     static_cast<uint32_t>(clock.minutes().count()) << 5 |
                     static_cast<uint32_t>(clock.seconds().count()) / 2;
  return packed_date << 16 | packed_time;
}

LocalSeconds UnpackDosTime(uint32_t dos_time) {
  DosFields f = UnpackDosFields(dos_time);
  // Month and day go through month and day arithmetic so that 0 and values
  // past the end carry over instead of being unspecified.
  chr::year_month first_month = chr::year{f.year} / chr::January + chr::months{f.month - 1};
  chr::local_days day = chr::local_days{first_month / 1} + chr::days{f.day - 1};
  return day + chr::hours{f.hour} + chr::minutes{f.minute} + chr::seconds{f.second};
}

LocalSeconds LocalTimeOf(std::time_t t) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return kFirstDosTime;
  chr::local_days day{chr::year{tm.tm_year + 1900} / (tm.tm_mon + 1) / tm.tm_mday};
  return day + chr::hours{tm.tm_hour} + chr::minutes{tm.tm_min} + chr::seconds{tm.tm_sec};
}

std::time_t SystemTimeOf(LocalSeconds t) {
  chr::local_days day = chr::floor<chr::days>(t);
  chr::year_month_day date{day};
  chr::hh_mm_ss clock{t - day};
  std::tm tm{};
  tm.tm_year = static_cast<int>(date.year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  tm.tm_hour = static_cast<int>(clock.hours().count());
  tm.tm_min = static_cast<int>(clock.minutes().count());
  tm.tm_sec = static_cast<int>(clock.seconds().count());
  tm.tm_isdst = -1;  // let the zone rules say whether summer time applies
  return std::mktime(&tm);
}

uint32_t ToDosDateTime(std::time_t t) { return PackDosTime(LocalTimeOf(t)); }

std::time_t FromDosDateTime(uint32_t dos_time) { return SystemTimeOf(UnpackDosTime(dos_time)); }

}  // namespace kiv::platform
