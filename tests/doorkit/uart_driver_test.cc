// The internal comm method over a pseudo-terminal opened as COMDEV1. A
// pseudo-terminal shows the rings, the port hand-over and a hang-up; it has
// no DCD (its carrier is the master's hang-up), no CTS (never off here) and
// no speed, so those come from a real device only.
#include "doorkit/uart_driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "doorkit/comm.h"
#include "doorkit/door_session.h"
#include "doorkit/uart_buffers.h"
#include "platform/line.h"
#include "tests/support/pty.h"
#include "tests/support/test_support.h"

namespace kiv::door {
namespace {

using kiv::testing::Within1s;

constexpr uint8_t kBothEmpty = kReceiveEmpty | kTransmitEmpty;

class UartDriverTest : public ::testing::Test {
 protected:
  UartDriverTest() {
    Session().ComDevice[1] = modem_.slave_path();
    Session().ComPort = 1;
    Session().Baud = 19200;
  }
  // The door opens its port as DoorInit does.
  void OpenPort() {
    CommUseInternal();
    DoorPortReopen();
    ASSERT_TRUE(Session().CommReady);
  }
  std::string ReadFromDoor(size_t size) {
    CommFlushOutput();
    return modem_.Read(size);
  }

  kiv::testing::Pty modem_;  // outlives the door's device
  kiv::testing::DoorFixture door_;
};

TEST_F(UartDriverTest, OpensTheNamedDeviceAndServesItInThePortTable) {
  OpenPort();
  EXPECT_TRUE(Session().PortOpen);
  ASSERT_NE(ActiveLine(), nullptr);
  EXPECT_EQ(ActiveLine(), platform::PortLink(1));
  EXPECT_EQ(ActiveLine()->Description(), modem_.slave_path() + " (terminal)");
  EXPECT_EQ(UartStatus(1), kBothEmpty);
  EXPECT_TRUE(CommCarrier());

  CommSend("Hello");
  CommSendChar('!');
  EXPECT_EQ(ReadFromDoor(6), "Hello!");

  modem_.Type("ab\xFF");
  // One write arrives as one read: all three come into the ring together.
  ASSERT_TRUE(Within1s([] { return CommCharAvailable(); }));
  EXPECT_EQ(UartStatus(1), kTransmitEmpty);
  EXPECT_EQ(CommReadChar(), 'a');
  EXPECT_EQ(CommReadChar(), 'b');
  EXPECT_EQ(CommReadChar(), '\xFF');
  EXPECT_EQ(UartStatus(1), kBothEmpty);
  EXPECT_EQ(CommReadChar(), '\0');
}

TEST_F(UartDriverTest, OpeningAndSettingTheLineDropWhatWaitedBefore) {
  // Typed before the door opened the port, and seen by the device.
  int slave = open(modem_.slave_path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  modem_.Type("stale\n");
  pollfd p{slave, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 1000), 1);

  OpenPort();
  modem_.Type("abc");
  ASSERT_TRUE(Within1s([] { return CommCharAvailable(); }));
  EXPECT_EQ(CommReadChar(), 'a');  // "stale" is gone

  // Setting the speed again empties both rings: "bc" is dropped.
  ASSERT_TRUE(CommCharAvailable());
  CommSetSpeed(2400);
  EXPECT_EQ(UartStatus(1), kBothEmpty);
  EXPECT_FALSE(CommCharAvailable());
  close(slave);
}

TEST_F(UartDriverTest, KeepsTheFirst2048ReceivedWithoutARead) {
  OpenPort();
  std::string typed;
  for (int i = 0; i < 2049; ++i) typed.push_back(static_cast<char>('A' + i % 26));
  typed.back() = '#';
  modem_.Type(typed);
  // Each look for input moves what the device has into the ring.
  ASSERT_TRUE(Within1s([] {
    UartCharWaiting(1);
    return (UartStatus(1) & kReceiveLost) != 0;
  }));
  EXPECT_EQ(UartStatus(1), kReceiveFull | kReceiveLost | kTransmitEmpty);

  std::string got;
  while (CommCharAvailable()) got.push_back(CommReadChar());
  EXPECT_EQ(got, typed.substr(0, 2048));  // the 2049th, '#', is lost
  EXPECT_EQ(UartStatus(1), kBothEmpty);
}

TEST_F(UartDriverTest, ReleaseHandsTheSameLinkToTheTransferAndReopenTakesItBack) {
  OpenPort();
  platform::Line* device = ActiveLine();
  CommSend("before");
  DoorPortRelease();
  EXPECT_EQ(modem_.Read(6), "before");  // drained by the release
  EXPECT_FALSE(Session().PortOpen);
  EXPECT_EQ(ActiveLine(), nullptr);
  EXPECT_EQ(UartReadChar(1), 0);  // the rings are given back

  // The transfer engine finds the device, still open, in the port table.
  ASSERT_EQ(platform::PortLink(1), device);
  device->Send("rz\r");
  device->Flush();
  EXPECT_EQ(modem_.Read(3), "rz\r");

  DoorPortReopen();
  EXPECT_TRUE(Session().CommReady);
  EXPECT_EQ(ActiveLine(), device);
  modem_.Type("k");
  ASSERT_TRUE(Within1s([] { return CommCharAvailable(); }));
  EXPECT_EQ(CommReadChar(), 'k');

  CommSend("bye");
  CommShutdown();
  EXPECT_EQ(modem_.Read(3), "bye");
  EXPECT_FALSE(Session().PortOpen);
  EXPECT_EQ(platform::PortLink(1), device);  // closed for the door, not hung up
}

TEST_F(UartDriverTest, HangUpDropsTheCarrierAndSendingGivesUp) {
  OpenPort();
  modem_.HangUp();
  EXPECT_TRUE(Within1s([] { return !CommCarrier(); }));
  CommSend("nobody there");  // returns: nothing waits for a caller who is gone
  EXPECT_FALSE(UartCarrier(1));
}

TEST_F(UartDriverTest, PortsOutsideOneToFourAndPortsNeverOpenedDoNothing) {
  for (uint8_t port : {0, 5}) {
    SCOPED_TRACE(static_cast<int>(port));
    EXPECT_FALSE(UartOpen(port, 2048, 2048));
    EXPECT_FALSE(UartCarrier(port));
    EXPECT_FALSE(UartCtsOff(port));
    EXPECT_EQ(UartReadChar(port), 0);
    EXPECT_FALSE(UartCharWaiting(port));
  }
  EXPECT_FALSE(UartCarrier(2));  // no device behind COM2 has been opened
  EXPECT_EQ(UartLine(1), nullptr);

  ASSERT_TRUE(UartOpen(1, 2048, 2048));
  EXPECT_FALSE(UartOpen(1, 2048, 2048));  // already open
  UartClose(1);
  EXPECT_TRUE(UartCarrier(1));  // the device is still there after the close
  EXPECT_TRUE(UartOpen(1, 2048, 2048));
}

TEST_F(UartDriverTest, AMissingDeviceLeavesThePortNotReady) {
  Session().ComDevice[1] = "/nonexistent/ttyS9";
  CommUseInternal();
  DoorPortReopen();
  EXPECT_FALSE(Session().CommReady);
  EXPECT_EQ(ActiveLine(), nullptr);
  EXPECT_FALSE(CommCarrier());
}

}  // namespace
}  // namespace kiv::door
