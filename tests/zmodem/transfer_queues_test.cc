#include "zmodem/transfer_queues.h"

#include <gtest/gtest.h>

#include <vector>

namespace kiv::zmodem {
namespace {

TEST(TransferQueuesTest, Thresholds) {
  EXPECT_EQ(kRxLowWater, 511u);
  EXPECT_EQ(kRxHighWater, 1533u);
  EXPECT_EQ(kRxXoffRepeatLevel, 1836u);
}

void StoreN(ReceiveQueue& rx, size_t n) {
  for (size_t i = 0; i < n; ++i) ASSERT_TRUE(rx.Store(static_cast<uint8_t>(i)));
}

// A queue holding `held` bytes, its XOFF already on the line when asked.
void Hold(ReceiveQueue& rx, size_t held, bool xoff_went_out) {
  StoreN(rx, held);
  if (xoff_went_out) rx.XoffWritten();
}

// Takes n bytes and returns how many of them asked for an XON.
int TakeN(ReceiveQueue& rx, size_t n) {
  int xons = 0;
  for (size_t i = 0; i < n; ++i) {
    bool xon_due = false;
    rx.Take(xon_due);
    xons += xon_due;
  }
  return xons;
}

TEST(TransferQueuesTest, HoldingRxHighWaterAsksForOneXoff) {
  ReceiveQueue rx;
  StoreN(rx, kRxHighWater - 1);
  EXPECT_FALSE(rx.xoff_pending());
  EXPECT_TRUE(rx.flow_open());
  StoreN(rx, 1);
  EXPECT_TRUE(rx.xoff_pending());
  EXPECT_FALSE(rx.flow_open());
  rx.XoffWritten();
  // Once it has gone out, more bytes below the repeat level ask for nothing.
  StoreN(rx, kRxXoffRepeatLevel - kRxHighWater - 1);
  EXPECT_EQ(rx.count(), kRxXoffRepeatLevel - 1);
  EXPECT_FALSE(rx.xoff_pending());
  EXPECT_TRUE(rx.xoff_sent());
}

TEST(TransferQueuesTest, ExactlyTheRepeatLevelAsksAgain) {
  ReceiveQueue rx;
  StoreN(rx, kRxHighWater);
  rx.XoffWritten();
  StoreN(rx, kRxXoffRepeatLevel - kRxHighWater);
  EXPECT_EQ(rx.count(), kRxXoffRepeatLevel);
  EXPECT_TRUE(rx.xoff_pending());
  rx.XoffWritten();
  StoreN(rx, 1);  // past the level: no third XOFF
  EXPECT_FALSE(rx.xoff_pending());
}

TEST(TransferQueuesTest, ReadingDownToRxLowWaterQueuesOneXon) {
  ReceiveQueue rx;
  StoreN(rx, kRxHighWater);
  rx.XoffWritten();
  EXPECT_EQ(TakeN(rx, kRxHighWater - kRxLowWater - 1), 0);
  EXPECT_EQ(rx.count(), kRxLowWater + 1);
  EXPECT_FALSE(rx.flow_open());
  EXPECT_EQ(TakeN(rx, 1), 1);
  EXPECT_TRUE(rx.flow_open());
  EXPECT_FALSE(rx.xoff_sent());
  EXPECT_EQ(TakeN(rx, rx.count()), 0);
}

TEST(TransferQueuesTest, ReleaseBeforeTheXoffWentOutSendsNeither) {
  ReceiveQueue rx;
  StoreN(rx, kRxHighWater);
  ASSERT_TRUE(rx.xoff_pending());
  EXPECT_EQ(TakeN(rx, kRxHighWater - kRxLowWater), 0);
  EXPECT_TRUE(rx.flow_open());
  EXPECT_FALSE(rx.xoff_pending());  // a late XOFF would never be followed by an XON
}

TEST(TransferQueuesTest, FullQueueDropsAndFlagsUntilTheNextRead) {
  ReceiveQueue rx;
  StoreN(rx, 2047);
  EXPECT_EQ(rx.room(), 0u);
  EXPECT_FALSE(rx.Store('x'));
  EXPECT_EQ(rx.line_errors(), kQueueOverflow);
  EXPECT_EQ(rx.count(), 2047u);
  EXPECT_FALSE(rx.accepting());
  bool xon_due = false;
  EXPECT_EQ(rx.Take(xon_due), 0);  // the first byte stored, not the dropped one
  EXPECT_EQ(rx.line_errors(), 0);
  EXPECT_TRUE(rx.Store('y'));
  EXPECT_EQ(rx.count(), 2047u);
}

TEST(TransferQueuesTest, WhileOverflowIsFlaggedEveryByteIsDropped) {
  ReceiveQueue rx;
  StoreN(rx, 2047);
  EXPECT_FALSE(rx.Store('x'));
  bool xon_due = false;
  for (int i = 0; i < 100; ++i) rx.Take(xon_due);
  ASSERT_EQ(rx.line_errors(), 0);
  StoreN(rx, 100);  // room again and the flag gone: kept
  EXPECT_EQ(rx.count(), 2047u);
}

// A bulk read counted in at once follows the rules of storing its bytes one
// at a time; the counts of each case cross the thresholds differently.
TEST(TransferQueuesTest, BulkStoreMatchesStoringByteByByte) {
  struct Case {
    size_t held;         // stored one by one first
    bool xoff_went_out;  // the XOFF of that filling has gone out
    size_t run;          // then one bulk read of this many
  };
  const std::vector<Case> cases = {
      {0, false, 1532},  {0, false, 1533},  {1000, false, 1000}, {1533, true, 302},
      {1533, true, 303}, {1533, true, 514}, {1836, true, 100},   {1835, true, 1},
      {2000, true, 47},  {0, false, 2047},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "held " << c.held << " run " << c.run);
    ReceiveQueue bulk, single;
    Hold(bulk, c.held, c.xoff_went_out);
    Hold(single, c.held, c.xoff_went_out);
    auto [first, second] = bulk.FreeRuns();
    ASSERT_GE(first.size() + second.size(), c.run);
    bulk.Stored(c.run);
    StoreN(single, c.run);
    EXPECT_EQ(bulk.count(), single.count());
    EXPECT_EQ(bulk.xoff_pending(), single.xoff_pending());
    EXPECT_EQ(bulk.flow_open(), single.flow_open());
  }
}

// Letting go of a run of bytes read in bulk follows the rules of taking them
// one at a time: the XON once down to RxLowWater, the overflow flag cleared.
TEST(TransferQueuesTest, BulkTakeMatchesTakingByteByByte) {
  struct Case {
    size_t held;
    bool xoff_went_out;
    bool overflowed;
    size_t run;
  };
  const std::vector<Case> cases = {
      {1533, true, false, 1021},  {1533, true, false, 1022}, {1533, true, false, 1533},
      {1533, false, false, 1022}, {2047, true, true, 1},     {600, false, false, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "held " << c.held << " run " << c.run);
    ReceiveQueue bulk, single;
    Hold(bulk, c.held, c.xoff_went_out);
    Hold(single, c.held, c.xoff_went_out);
    if (c.overflowed) {
      EXPECT_FALSE(bulk.Store('x'));
      EXPECT_FALSE(single.Store('x'));
    }
    auto [first, second] = bulk.HeldRuns();
    ASSERT_EQ(first.size() + second.size(), c.held);
    bool xon_due = false;
    bulk.Taken(c.run, xon_due);
    EXPECT_EQ(xon_due, TakeN(single, c.run) == 1);
    EXPECT_EQ(bulk.count(), single.count());
    EXPECT_EQ(bulk.flow_open(), single.flow_open());
    EXPECT_EQ(bulk.xoff_pending(), single.xoff_pending());
    EXPECT_EQ(bulk.xoff_sent(), single.xoff_sent());
    EXPECT_EQ(bulk.line_errors(), single.line_errors());
  }
}

TEST(TransferQueuesTest, RunsFollowTheWrap) {
  ByteRing ring;
  for (int i = 0; i < 2000; ++i) ring.Put(0);
  ring.Removed(1500);  // read index 1500, write index 2000, 500 held
  auto [free1, free2] = ring.FreeRuns();
  EXPECT_EQ(free1.size(), 48u);    // up to the end of the array
  EXPECT_EQ(free2.size(), 1499u);  // then from 0 up to one short of the read index
  for (size_t i = 0; i < free1.size(); ++i) free1[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < free2.size(); ++i) free2[i] = static_cast<uint8_t>(100 + i);
  ring.Added(free1.size() + free2.size());
  EXPECT_TRUE(ring.full());
  ring.Removed(500);
  auto [held1, held2] = ring.HeldRuns();
  ASSERT_EQ(held1.size(), 48u);
  ASSERT_EQ(held2.size(), 1499u);
  EXPECT_EQ(held1[47], 47);
  EXPECT_EQ(held2[0], 100);
  EXPECT_EQ(ring.Take(), 0);
  ring.Clear();
  EXPECT_TRUE(ring.empty());
  EXPECT_EQ(ring.room(), 2047u);
}

}  // namespace
}  // namespace kiv::zmodem
