#include "zmodem/transfer_meter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace kiv::zmodem {
namespace {

// A receiver confirming at rate bytes a second, every step_ms from from_ms
// to to_ms (both included); returns the position it has reached.
uint32_t Confirm(TransferMeter& meter, uint32_t position, int64_t from_ms, int64_t to_ms,
                 int64_t step_ms, uint32_t rate) {
  for (int64_t ms = from_ms; ms <= to_ms; ms += step_ms) {
    position += static_cast<uint32_t>(rate * step_ms / 1000);
    meter.Confirmed(ms, position);
  }
  return position;
}

TEST(TransferMeter, MeasuresTheRateAndTheTimeLeftFromConfirmations) {
  struct Case {
    const char* line;
    int64_t step_ms;  // between confirmations
    uint32_t rate;
    int64_t last;  // the last confirmation
  } cases[] = {
      {"9,600 B/s, four ZACKs a second", 250, 9600, 10000},
      {"2,400 bps, a ZACK every 1 KiB", 4000, 256, 80000},
      {"a fast socket, every subpacket confirmed", 1, 1'000'000, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TransferMeter meter;
    meter.Start(0, 0);
    const int64_t last = c.last;
    const uint32_t held = Confirm(meter, 0, c.step_ms, last, c.step_ms, c.rate);
    const uint32_t size = 2 * held;
    EXPECT_EQ(meter.Rate(last), c.rate);
    EXPECT_EQ(meter.AverageRate(last), c.rate);
    EXPECT_EQ(meter.MsLeft(last, size), last);
    EXPECT_EQ(meter.ElapsedMs(last), last);
    // Between two confirmations the rate holds and the time left counts down.
    const int64_t between = last + c.step_ms / 2;
    EXPECT_EQ(meter.Rate(between), c.rate);
    EXPECT_EQ(meter.MsLeft(between, size), last - c.step_ms / 2);
  }
}

// A sender that does not know the rate yet asks for confirmations at
// distances that double: 1, 3, 7, 15, 31 and 63 KiB at 10,240 B/s (a
// tenth of a second a KiB). Each longer step, half a second late as well,
// is no stall.
TEST(TransferMeter, StepsThatDoubleAreNoStall) {
  TransferMeter meter;
  meter.Start(0, 0);
  int64_t last = 0;
  for (uint32_t kib = 1; kib <= 63; kib = 2 * kib + 1) {
    const int64_t at = int64_t{kib} * 100;
    if (last >= TransferMeter::kMinSpanMs) {
      EXPECT_EQ(meter.Rate(at + 499), 10240u) << kib << " KiB next";
    }
    meter.Confirmed(at, kib * 1024);
    last = at;
  }
  EXPECT_EQ(meter.Rate(last), 10240u);
}

TEST(TransferMeter, NamesNoRateUntilTheConfirmationsSpanASecond) {
  TransferMeter meter;
  EXPECT_EQ(meter.MsLeft(0, 1000), std::nullopt);
  EXPECT_EQ(meter.ElapsedMs(5000), 0) << "not started";
  meter.Start(1000, 0);
  Confirm(meter, 0, 1250, 1750, 250, 9600);
  EXPECT_EQ(meter.Rate(1750), std::nullopt);
  EXPECT_EQ(meter.MsLeft(1750, 96000), std::nullopt);
  EXPECT_EQ(meter.ElapsedMs(1750), 750);
  meter.Confirmed(2000, 9600);
  EXPECT_EQ(meter.Rate(2000), std::nullopt) << "from the first confirmation on";
  meter.Confirmed(2250, 12000);
  EXPECT_EQ(meter.Rate(2250), 9600u);
}

// A sender writing into a full line reads the receiver's ZACKs late; the
// start, when it read the receiver's ZRPOS at once, is left out of the rate.
TEST(TransferMeter, TheRateRunsFromTheFirstConfirmation) {
  TransferMeter meter;
  meter.Start(0, 0);
  Confirm(meter, 0, 700, 5700, 250, 9600);  // each read 450 ms late
  EXPECT_EQ(meter.Rate(5700), 9600u);
  EXPECT_EQ(meter.AverageRate(5700), 21 * 2400 * 1000 / 5700);
}

TEST(TransferMeter, FollowsTheLineAndForgetsTheStart) {
  TransferMeter meter;
  meter.Start(0, 0);
  uint32_t held = Confirm(meter, 0, 250, 10000, 250, 9600);
  held = Confirm(meter, held, 10250, 20000, 250, 4800);
  EXPECT_EQ(meter.Rate(20000), 4800u) << "the last five seconds only";
  EXPECT_EQ(meter.AverageRate(20000), 7200u);
  EXPECT_EQ(held, 144000u);
}

TEST(TransferMeter, AResumedFileCountsOnlyWhatMoves) {
  TransferMeter meter;
  meter.Start(0, 500'000);
  Confirm(meter, 500'000, 250, 4000, 250, 1000);
  EXPECT_EQ(meter.Rate(4000), 1000u);
  EXPECT_EQ(meter.AverageRate(4000), 1000u);
  EXPECT_EQ(meter.MsLeft(4000, 510'000), 6000);
}

TEST(TransferMeter, AStalledReceiverShowsTheRateFallingAndTheTimeLeftGrowing) {
  TransferMeter meter;
  meter.Start(0, 0);
  const uint32_t held = Confirm(meter, 0, 250, 10000, 250, 9600);
  const uint32_t size = held + 96000;
  EXPECT_EQ(meter.Rate(11500), 9600u) << "quiet no longer than 1.5 s is a step";
  const std::optional<uint64_t> later = meter.Rate(20000);
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(*later, uint64_t{held - 9600 * 5} * 1000 / 15000);  // from the span's start to now
  EXPECT_GT(*meter.MsLeft(20000, size), 10000);
  EXPECT_EQ(*meter.MsLeft(11500, size), 8500);
  // Confirmations that do not move on change nothing.
  meter.Confirmed(20000, held);
  meter.Confirmed(20000, 100);
  EXPECT_EQ(meter.Rate(20000), later);
}

TEST(TransferMeter, StopsAtTheEndOfTheDataPhase) {
  TransferMeter meter;
  meter.Start(0, 0);
  const uint32_t held = Confirm(meter, 0, 250, 3000, 250, 9600);
  meter.Stop(3100);
  meter.Confirmed(3200, held + 5000);  // too late to count
  EXPECT_EQ(meter.position(), held);
  EXPECT_EQ(meter.ElapsedMs(60000), 3100);
  EXPECT_EQ(meter.AverageRate(60000), uint64_t{held} * 1000 / 3100);
  EXPECT_EQ(meter.MsLeft(60000, held), 0) << "complete";
  EXPECT_EQ(meter.MsLeft(60000, held + 1), std::nullopt) << "broken off";
}

TEST(TransferMeter, AverageOfAPhaseShorterThanAMillisecond) {
  TransferMeter meter;
  meter.Confirmed(7, 0);  // the first confirmation starts the clock
  meter.Confirmed(7, 4'000'000);
  EXPECT_EQ(meter.AverageRate(7), 4'000'000'000u) << "no cap below the count's own";
  EXPECT_EQ(meter.AverageRate(8), 4'000'000'000u);
}

}  // namespace
}  // namespace kiv::zmodem
