#include "platform/dos_time.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "tests/support/test_support.h"

namespace kiv::platform {
namespace {

using namespace std::chrono;

// The packed form built field by field, independently of the codec.
uint32_t Packed(int year, int month, int day, int hour, int minute, int second) {
  uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | month << 5 | day);
  uint32_t time = static_cast<uint32_t>(hour << 11 | minute << 5 | second / 2);
  return date << 16 | time;
}

LocalSeconds At(int y, unsigned m, unsigned d, int hour, int minute, int second) {
  return local_days{year{y} / month{m} / day{d}} + hours{hour} + minutes{minute} +
         seconds{second};
}

TEST(DosTimeTest, PacksAndUnpacksAtTheEdges) {
  struct Case {
    const char* what;
    LocalSeconds in;
    uint32_t packed;
    LocalSeconds out;
  } cases[] = {
      {"first", At(1980, 1, 1, 0, 0, 0), 0x00210000u, At(1980, 1, 1, 0, 0, 0)},
      {"just before", At(1979, 12, 31, 23, 59, 59), 0x00210000u, At(1980, 1, 1, 0, 0, 0)},
      {"long before", At(1601, 1, 1, 12, 0, 0), 0x00210000u, At(1980, 1, 1, 0, 0, 0)},
      {"odd second", At(2001, 6, 15, 13, 45, 31), Packed(2001, 6, 15, 13, 45, 30),
       At(2001, 6, 15, 13, 45, 30)},
      {"leap day", At(2024, 2, 29, 23, 59, 59), Packed(2024, 2, 29, 23, 59, 58),
       At(2024, 2, 29, 23, 59, 58)},
      {"after 2000's leap day", At(2000, 2, 28, 0, 0, 0) + days{2}, Packed(2000, 3, 1, 0, 0, 0),
       At(2000, 3, 1, 0, 0, 0)},
      {"2100 has no leap day", At(2100, 2, 28, 6, 0, 0) + days{1}, Packed(2100, 3, 1, 6, 0, 0),
       At(2100, 3, 1, 6, 0, 0)},
      {"last", At(2107, 12, 31, 23, 59, 58), 0xFF9FBF7Du, At(2107, 12, 31, 23, 59, 58)},
      {"last odd second", At(2107, 12, 31, 23, 59, 59), 0xFF9FBF7Du, At(2107, 12, 31, 23, 59, 58)},
      {"just after", At(2108, 1, 1, 0, 0, 0), 0xFF9FBF7Du, At(2107, 12, 31, 23, 59, 58)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PackDosTime(c.in), c.packed) << c.what;
    EXPECT_EQ(UnpackDosTime(c.packed), c.out) << c.what;
  }
  EXPECT_EQ(kFirstDosTime, At(1980, 1, 1, 0, 0, 0));
  EXPECT_EQ(kLastDosTime, At(2107, 12, 31, 23, 59, 58));
}

TEST(DosTimeTest, FieldsAreThePackedBits) {
  DosFields f = UnpackDosFields(Packed(1995, 3, 7, 14, 5, 9));
  EXPECT_EQ((std::array{f.year, f.month, f.day, f.hour, f.minute, f.second}),
            (std::array{1995, 3, 7, 14, 5, 8}));
  // Fields outside the calendar carry over: 1980-00-00 is 1979-11-30.
  EXPECT_EQ(UnpackDosTime(0), At(1979, 11, 30, 0, 0, 0));
  EXPECT_EQ(UnpackDosTime(Packed(1981, 2, 30, 0, 0, 0)), At(1981, 3, 2, 0, 0, 0));
}

TEST(DosTimeTest, EveryDayOfTheRangeRoundTrips) {
  for (local_days d{year{1980} / 1 / 1}; d <= local_days{year{2107} / 12 / 31}; d += days{1}) {
    LocalSeconds t = d + hours{23} + minutes{58} + seconds{31};
    uint32_t packed = PackDosTime(t);
    ASSERT_EQ(UnpackDosTime(packed), t - seconds{1}) << std::hex << packed;
    year_month_day ymd{d};
    DosFields f = UnpackDosFields(packed);
    ASSERT_EQ(f.year, static_cast<int>(ymd.year()));
    ASSERT_EQ(f.month, static_cast<int>(static_cast<unsigned>(ymd.month())));
    ASSERT_EQ(f.day, static_cast<int>(static_cast<unsigned>(ymd.day())));
  }
}

TEST(DosTimeTest, SystemTimeGoesThroughTheLocalZone) {
  using kiv::testing::LocalTime;
  std::time_t t = LocalTime(2001, 6, 15, 13, 45, 30);
  EXPECT_EQ(ToDosDateTime(t), Packed(2001, 6, 15, 13, 45, 30));
  EXPECT_EQ(FromDosDateTime(ToDosDateTime(t)), t);
  EXPECT_EQ(FromDosDateTime(ToDosDateTime(t + 1)), t);
  std::time_t winter = LocalTime(2024, 1, 15, 8, 0, 0);
  EXPECT_EQ(FromDosDateTime(Packed(2024, 1, 15, 8, 0, 0)), winter);
  EXPECT_EQ(ToDosDateTime(0), 0x00210000u);
  EXPECT_EQ(LocalTimeOf(t), At(2001, 6, 15, 13, 45, 30));
  EXPECT_EQ(SystemTimeOf(At(2001, 6, 15, 13, 45, 30)), t);
}

// The process's zone set to TZ for the object's life.
class ZoneForTest {
 public:
  explicit ZoneForTest(const char* tz) {
    const char* old = std::getenv("TZ");
    if (old) saved_ = old;
    had_ = old != nullptr;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneForTest() {
    had_ ? setenv("TZ", saved_.c_str(), 1) : unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

TEST(DosTimeTest, SummerTimeComesFromTheZoneRules) {
  ZoneForTest zone("CET-1CEST,M3.5.0,M10.5.0/3");  // UTC+1, UTC+2 in summer
  struct Case {
    uint32_t packed;
    std::time_t utc;
  } cases[] = {
      {Packed(2024, 1, 15, 12, 0, 0), 1705316400},  // 11:00 UTC
      {Packed(2024, 7, 1, 12, 0, 0), 1719828000},   // 10:00 UTC
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FromDosDateTime(c.packed), c.utc);
    EXPECT_EQ(ToDosDateTime(c.utc), c.packed);
  }
}

}  // namespace
}  // namespace kiv::platform
