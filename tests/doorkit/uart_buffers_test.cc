// The UART driver's rings, status bits and line settings, without a device.
#include "doorkit/uart_buffers.h"

#include <gtest/gtest.h>

#include <string>

namespace kiv::door {
namespace {

constexpr uint8_t kBothEmpty = kReceiveEmpty | kTransmitEmpty;

TEST(UartBuffersTest, KeepsTheFirst2048ReceivedAndLosesThe2049th) {
  UartBuffers buffers(2048, 2048);
  EXPECT_EQ(buffers.status(), kBothEmpty);
  for (int i = 0; i < 2048; ++i) buffers.StoreReceived(static_cast<uint8_t>(i % 251));
  EXPECT_EQ(buffers.status(), kReceiveFull | kTransmitEmpty);

  buffers.StoreReceived(0xEE);  // the 2049th
  EXPECT_EQ(buffers.status(), kReceiveFull | kReceiveLost | kTransmitEmpty);

  // The next read makes room and clears both the full and the lost bit.
  EXPECT_EQ(buffers.TakeReceived(), 0);
  EXPECT_EQ(buffers.status(), kTransmitEmpty);
  for (int i = 1; i < 2048; ++i) ASSERT_EQ(buffers.TakeReceived(), i % 251) << "at " << i;
  EXPECT_EQ(buffers.status(), kBothEmpty);
  EXPECT_FALSE(buffers.CharWaiting());
  EXPECT_EQ(buffers.TakeReceived(), 0);  // nothing waits: 0, status unchanged
  EXPECT_EQ(buffers.status(), kBothEmpty);
}

TEST(UartBuffersTest, RingsWrapAroundInOrder) {
  UartBuffers buffers(3, 3);
  std::string received, sent;
  // Seven rounds of two in, two out walk the indices round a ring of three.
  for (int round = 0; round < 7; ++round) {
    for (char ch : {'a', 'b'}) {
      buffers.StoreReceived(static_cast<uint8_t>(ch + round));
      ASSERT_TRUE(buffers.QueueTransmit(static_cast<uint8_t>(ch + round)));
    }
    EXPECT_TRUE(buffers.CharWaiting());
    EXPECT_TRUE(buffers.TransmitPending());
    for (int i = 0; i < 2; ++i) {
      received.push_back(static_cast<char>(buffers.TakeReceived()));
      sent.push_back(static_cast<char>(buffers.TakeTransmit()));
    }
    EXPECT_EQ(buffers.status(), kBothEmpty);
  }
  EXPECT_EQ(received, "abbccddeeffggh");
  EXPECT_EQ(received, sent);
}

TEST(UartBuffersTest, FullTransmitRingRefusesAndSetsTheLostBit) {
  UartBuffers buffers(4, 2);
  EXPECT_TRUE(buffers.QueueTransmit('x'));
  EXPECT_EQ(buffers.status(), kReceiveEmpty);
  EXPECT_TRUE(buffers.QueueTransmit('y'));
  EXPECT_EQ(buffers.status(), kReceiveEmpty | kTransmitFull);
  EXPECT_FALSE(buffers.QueueTransmit('z'));
  EXPECT_EQ(buffers.status(), kReceiveEmpty | kTransmitFull | kTransmitLost);
  EXPECT_EQ(buffers.TakeTransmit(), 'x');
  EXPECT_EQ(buffers.status(), kReceiveEmpty);
  EXPECT_EQ(buffers.TakeTransmit(), 'y');
  EXPECT_EQ(buffers.status(), kBothEmpty);
}

TEST(UartBuffersTest, ClearEmptiesTheNamedRingInEitherCase) {
  struct Case {
    char which;
    bool receive_cleared, transmit_cleared;
  } cases[] = {{'I', true, false}, {'i', true, false}, {'O', false, true}, {'o', false, true},
               {'B', true, true},  {'b', true, true},  {'X', false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.which);
    UartBuffers buffers(2, 1);
    buffers.StoreReceived('r');
    buffers.StoreReceived('r');
    buffers.StoreReceived('r');  // lost
    buffers.QueueTransmit('t');
    buffers.QueueTransmit('t');  // refused
    buffers.Clear(c.which);
    EXPECT_EQ(buffers.CharWaiting(), !c.receive_cleared);
    EXPECT_EQ(buffers.TransmitPending(), !c.transmit_cleared);
    uint8_t receive_bits = buffers.status() & (kReceiveEmpty | kReceiveFull | kReceiveLost);
    uint8_t transmit_bits = buffers.status() & (kTransmitEmpty | kTransmitFull | kTransmitLost);
    EXPECT_EQ(receive_bits, c.receive_cleared ? kReceiveEmpty : kReceiveFull | kReceiveLost);
    EXPECT_EQ(transmit_bits, c.transmit_cleared ? kTransmitEmpty : kTransmitFull | kTransmitLost);
  }
}

TEST(UartLineSettingsTest, ClampsAndRoundsTheDivisor) {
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
    EXPECT_EQ(UartDivisor(c.speed), c.divisor);
    EXPECT_EQ(UartLineSpeed(c.speed), c.line_speed);
  }
  EXPECT_EQ(UartClampSpeed(110), 300);
  EXPECT_EQ(UartClampSpeed(230400), 115200);
  EXPECT_EQ(UartClampSpeed(14400), 14400);
}

TEST(UartLineSettingsTest, FrameFromDataBitsParityAndStopBits) {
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
    platform::LineFormat frame = UartFrame(c.data_bits, c.parity, c.stop_bits);
    EXPECT_EQ(frame.data_bits, c.want_data_bits);
    EXPECT_EQ(frame.parity, c.want_parity);
    EXPECT_EQ(frame.stop_bits, c.want_stop_bits);
    EXPECT_TRUE(frame.rts_cts);  // the door waits for CTS before each character
  }
}

}  // namespace
}  // namespace kiv::door
