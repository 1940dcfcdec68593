// The DigiBoard method: the description text from the driver's answers, and
// the channel over a pseudo-terminal opened as the channel's device (no DCD,
// no CTS: its carrier is the master's hang-up).
#include "doorkit/digi_driver.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "doorkit/comm.h"
#include "doorkit/door_session.h"
#include "platform/line.h"
#include "tests/support/pty.h"
#include "tests/support/test_support.h"

namespace kiv::door {
namespace {

using kiv::testing::Within1s;

TEST(DigiDescriptionTextTest, JoinsNameVersionModelAndTail) {
  using namespace std::string_literals;
  struct Case {
    std::string name;
    std::optional<DigiVersion> version;
    std::optional<uint8_t> adapter;
    std::string text;
  } cases[] = {
      {"ABC", DigiVersion{210, 1}, 4, "ABC Version[210] : PC/Xi1"},
      {"ABC", DigiVersion{210, 1}, 7, "ABC Version[210] : 71"},
      {"ABC", std::nullopt, std::nullopt, "ABC "},  // both queries unsupported
      {"ABC", std::nullopt, 7, "ABC7 "},
      {"ABC", DigiVersion{65535, 65535}, std::nullopt, "ABC Version[65535] : 65535"},
      {"XIDOS", DigiVersion{3, 0}, 1, "XIDOS Version[3] : COM/Xi0"},
      {"X", std::nullopt, 5, "XPC/Xm "},
      {"X", std::nullopt, 0, "X0 "},
      {"serial8250", std::nullopt, std::nullopt, "serial8 "},  // at most 7 characters
      {"AB\0CD"s, std::nullopt, std::nullopt, "AB "},          // up to the NUL
      {"", std::nullopt, std::nullopt, " "},
  };
  for (const Case& c : cases) EXPECT_EQ(DigiDescriptionText(c.name, c.version, c.adapter), c.text);
}

class DigiDriverTest : public ::testing::Test {
 protected:
  DigiDriverTest() {
    Session().UseDigi = true;
    Session().ComPort = 3;  // channel 2
    Session().ComDevice[3] = modem_.slave_path();
  }
  void OpenPort() {
    std::string text;
    CommUseDigi(text);
    DoorPortReopen();
    ASSERT_TRUE(Session().CommReady);
  }

  kiv::testing::Pty modem_;
  kiv::testing::DoorFixture door_;
};

TEST_F(DigiDriverTest, DescribesTheDeviceByItsKernelDriver) {
  Session().ComDevice[1] = modem_.slave_path();  // at start-up the port is COM1
  std::string text = "x";
  CommUseDigi(text);
  // sysfs names no driver for a pseudo-terminal: an empty name and a blank.
  EXPECT_EQ(text, " ");
}

TEST_F(DigiDriverTest, ServesTheChannelsDevice) {
  OpenPort();
  EXPECT_EQ(Comm().CommPortNumber, 3);
  ASSERT_NE(ActiveLine(), nullptr);
  EXPECT_EQ(ActiveLine(), platform::PortLink(3));
  EXPECT_FALSE(DigiTxReady());  // until the first carrier test says there is room

  CommSend("Hi");
  EXPECT_TRUE(DigiTxReady());
  CommFlushOutput();
  EXPECT_EQ(modem_.Read(2), "Hi");

  modem_.Type("yo");
  ASSERT_TRUE(Within1s([] { return CommCharAvailable(); }));
  EXPECT_EQ(CommReadChar(), 'y');
  EXPECT_EQ(CommReadChar(), 'o');
  uint8_t ch = 'x';
  EXPECT_FALSE(DigiReadChar(ch));
  EXPECT_EQ(ch, 0);
}

TEST_F(DigiDriverTest, TheDriverKeepsTheChannelOverReleaseAndShutdown) {
  OpenPort();
  platform::Line* device = ActiveLine();
  CommSend("queued");
  DoorPortRelease();
  EXPECT_EQ(modem_.Read(6), "queued");
  EXPECT_EQ(platform::PortLink(3), device);
  DoorPortReopen();
  EXPECT_EQ(ActiveLine(), device);
  CommShutdown();
  EXPECT_EQ(ActiveLine(), device);
  EXPECT_TRUE(CommCarrier());

  modem_.HangUp();
  EXPECT_TRUE(Within1s([] { return !CommCarrier(); }));
}

TEST_F(DigiDriverTest, AMissingDeviceLeavesThePortNotReady) {
  Session().ComDevice[3] = "/nonexistent/ttyS9";
  std::string text;
  CommUseDigi(text);
  DoorPortReopen();
  EXPECT_FALSE(Session().CommReady);
  EXPECT_EQ(ActiveLine(), nullptr);
  EXPECT_FALSE(CommCarrier());
  CommSend("lost");  // no channel: given up at once
}

}  // namespace
}  // namespace kiv::door
