// What the serial comm methods ask of a line: the nearest termios speed, the
// kernel driver's name, CTS, the frame, and a device that is closed without
// hanging up. A pseudo-terminal has no modem lines (no DCD, no CTS) and no
// speed or frame, so those parts are checked only as far as it can show them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/line.h"
#include "tests/support/pty.h"
#include "tests/support/test_support.h"

namespace kiv::platform {
namespace {

TEST(NearestTermiosSpeedTest, PicksTheNearestAndTheFasterOnATie) {
  struct Case {
    int32_t asked, got;
  } cases[] = {
      {300, 300},       {2400, 2400},     {2500, 2400},   {3600, 4800},  // 3600: a tie
      {14400, 19200},   {16457, 19200},   {28800, 38400}, {57600, 57600},
      {100000, 115200}, {115200, 115200}, {1, 50},        {2000000, 921600},
  };
  for (const Case& c : cases) EXPECT_EQ(NearestTermiosSpeed(c.asked), c.got) << c.asked;
}

// The slave is held open by the test, so the mode can be read after the
// door closes its device.
class PtyDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty_.OpenSlave()); }
  tcflag_t ControlFlags() const {
    termios t{};
    EXPECT_EQ(tcgetattr(pty_.slave(), &t), 0);
    return t.c_cflag;
  }

  kiv::testing::Pty pty_;
};

TEST_F(PtyDeviceTest, ClosingTheDeviceLeavesHupclOff) {
  termios t{};
  ASSERT_EQ(tcgetattr(pty_.slave(), &t), 0);
  t.c_cflag |= HUPCL;  // as a system's default mode often has it
  ASSERT_EQ(tcsetattr(pty_.slave(), TCSANOW, &t), 0);

  std::unique_ptr<Line> line = Line::OpenDevice(pty_.slave_path());
  ASSERT_NE(line, nullptr);
  line.reset();  // the mode is given back, all but HUPCL
  EXPECT_EQ(ControlFlags() & HUPCL, 0u);
  EXPECT_NE(ControlFlags() & CREAD, 0u);
}

TEST_F(PtyDeviceTest, APseudoTerminalHasNoModemLinesSpeedOrFrame) {
  std::unique_ptr<Line> line = Line::OpenDevice(pty_.slave_path());
  ASSERT_NE(line, nullptr);
  // No CTS line: output is never held back for it.
  EXPECT_TRUE(line->ClearToSend());
  EXPECT_FALSE(line->SetFormat(LineFormat{7, Parity::kEven, 2, true}));
  EXPECT_FALSE(line->SetSpeed(19200));
  EXPECT_EQ(ControlFlags() & CRTSCTS, 0u);
}

TEST_F(PtyDeviceTest, DriverNameIsEmptyWhereTheSystemGivesNone) {
  EXPECT_EQ(TtyDriverName(pty_.slave_path()), "");  // sysfs has no entry for a pseudo-terminal
  EXPECT_EQ(TtyDriverName("/nonexistent/ttyS9"), "");
  EXPECT_EQ(TtyDriverName(""), "");
}

TEST(TtyDriverNameTest, FollowsALinkToTheDevice) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path driver = fs::read_symlink("/sys/class/tty/ttyS0/device/driver", ec);
  if (ec || !fs::exists("/dev/ttyS0")) GTEST_SKIP() << "no /dev/ttyS0 with a driver in sysfs";
  kiv::testing::TempDir dir;
  fs::create_symlink("/dev/ttyS0", dir / "modem");
  EXPECT_EQ(TtyDriverName(dir / "modem"), driver.filename().string());
  EXPECT_EQ(TtyDriverName("/dev/ttyS0"), driver.filename().string());
}

}  // namespace
}  // namespace kiv::platform
