// The internal method's line settings: the speed through the divisor, and
// the character frame.
#include "doorkit/line_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace kiv::door {
namespace {

TEST(LineSettingsTest, ClampsAndRoundsTheDivisor) {
  struct Case {
    int32_t speed;
    uint16_t divisor;
    int32_t line_speed;  // the speed the divisor gives, as the device offers it
  } cases[] = {
      {110, 384, 300},      // below 300: 300
      {-5, 384, 300},       //
      {300, 384, 300},      //
      {2400, 48, 2400},     //
      {7200, 16, 9600},     // 7200: 4800 and 9600 are as near; the faster wins
      {14400, 8, 19200},    // likewise between 9600 and 19200
      {16800, 7, 19200},    // 6.86 rounds to 7: 16457 bits per second
      {28800, 4, 38400},    // 28800: as near to 19200 as to 38400
      {38400, 3, 38400},    //
      {46080, 3, 38400},    // 2.5 rounds up
      {57600, 2, 57600},    //
      {76800, 2, 57600},    // 1.5 rounds up
      {115200, 1, 115200},  //
      {230400, 1, 115200},  // above 115200: 115200
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    EXPECT_EQ(SpeedDivisor(c.speed), c.divisor);
    EXPECT_EQ(DeviceSpeed(c.speed), c.line_speed);
  }
  EXPECT_EQ(ClampSpeed(110), 300);
  EXPECT_EQ(ClampSpeed(230400), 115200);
  EXPECT_EQ(ClampSpeed(14400), 14400);
}

TEST(LineSettingsTest, FrameFromDataBitsParityAndStopBits) {
  using platform::Parity;
  struct Case {
    int data_bits;
    char parity;
    int stop_bits;
    int want_data_bits;
    Parity want_parity;
    int want_stop_bits;
  } cases[] = {
      {8, 'N', 1, 8, Parity::kNone, 1},  {7, 'E', 2, 7, Parity::kEven, 2},
      {5, 'o', 1, 5, Parity::kOdd, 1},   {6, 'M', 1, 6, Parity::kMark, 1},
      {8, 's', 1, 8, Parity::kSpace, 1}, {9, 'X', 3, 8, Parity::kNone, 1},
      {4, 'e', 0, 8, Parity::kEven, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.parity));
    platform::LineFormat frame = LineFrame(c.data_bits, c.parity, c.stop_bits);
    EXPECT_EQ(frame.data_bits, c.want_data_bits);
    EXPECT_EQ(frame.parity, c.want_parity);
    EXPECT_EQ(frame.stop_bits, c.want_stop_bits);
    EXPECT_TRUE(frame.rts_cts);  // the device holds output back while CTS is off
  }
}

}  // namespace
}  // namespace kiv::door
