// COMDEV1..COMDEV4 in the control file, and the device each COM port uses.
#include <gtest/gtest.h>

#include <string>

#include "doorkit/command_line.h"
#include "doorkit/control_file.h"
#include "doorkit/door_session.h"
#include "doorkit/serial_device.h"
#include "tests/support/test_support.h"

namespace kiv::door {
namespace {

class ComDeviceTest : public ::testing::Test {
 protected:
  ComDeviceTest() { dir_.Enter(); }
  ~ComDeviceTest() override { SetCommandLine({}); }
  void Read(const std::string& contents) {
    dir_.WriteFile("kiv.cfg", contents);
    SetCommandLine({});
    ReadControlFile("kiv.cfg");
  }

  kiv::testing::TempDir dir_;
  kiv::testing::DoorFixture door_;
};

TEST_F(ComDeviceTest, ComPortsAreTtySUnlessTheFileNamesADevice) {
  Read("");
  for (uint8_t port = 1; port <= 4; ++port) EXPECT_EQ(Config().ComDevice[port], "");
  EXPECT_EQ(SerialDevicePath(1), "/dev/ttyS0");
  EXPECT_EQ(SerialDevicePath(4), "/dev/ttyS3");
  EXPECT_EQ(SerialDevicePath(8), "/dev/ttyS7");  // a DigiBoard channel beyond COM4
  EXPECT_EQ(SerialDevicePath(0), "");
}

TEST_F(ComDeviceTest, RestOfTheLineWithCaseKeptIsTheDevicePath) {
  Read(
      "COMDEV1 /dev/ttyUSB0\r\n"
      "comdev2   /dev/serial/by-id/usb-Modem_Port 2   \r\n"
      "ComDev3 /dev/ttyACM0\r\n"
      "COMDEV3 /dev/ttyACM1\r\n"  // a later line wins
      "COMDEV4\r\n"               // no path: the default stays
      "COMDEV5 /dev/ttyUSB5\r\n"  // not a keyword
      ";COMDEV2 /dev/commented\r\n");
  EXPECT_EQ(Config().ComDevice[1], "/dev/ttyUSB0");
  EXPECT_EQ(Config().ComDevice[2], "/dev/serial/by-id/usb-Modem_Port 2");
  EXPECT_EQ(Config().ComDevice[3], "/dev/ttyACM1");
  EXPECT_EQ(Config().ComDevice[4], "");
  EXPECT_EQ(SerialDevicePath(1), "/dev/ttyUSB0");
  EXPECT_EQ(SerialDevicePath(3), "/dev/ttyACM1");
  EXPECT_EQ(SerialDevicePath(4), "/dev/ttyS3");
  EXPECT_EQ(SerialDevicePath(5), "/dev/ttyS4");
}

TEST_F(ComDeviceTest, PathsAreCutAtEightyCharacters) {
  const std::string path = "/dev/" + std::string(90, 'x');
  Read("COMDEV1 " + path + "\r\n");
  EXPECT_EQ(Config().ComDevice[1], path.substr(0, 80));
}

}  // namespace
}  // namespace kiv::door
