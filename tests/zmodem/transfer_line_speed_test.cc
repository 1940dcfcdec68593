// A transfer takes the caller's serial line as the door set it up: the door
// sets the speed its line kind calls for at start-up (the locked speed, or
// the connect speed where nothing is locked; nothing on DIGI and XFOSSIL),
// and the transfer's port open and close set none, whatever the connect
// speed. The line is a pseudo-terminal that counts as a serial device while
// a recorder stands in for termios (platform::UseSpeedSetter).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "doorkit/comm.h"
#include "doorkit/door_session.h"
#include "platform/line.h"
#include "tests/support/pty.h"
#include "tests/support/test_support.h"
#include "zmodem/transfer_driver.h"
#include "zmodem/transfer_services.h"

namespace kiv::zmodem {
namespace {

using door::CommMethod;

// Every speed set on a serial device, in order.
class SpeedRecorder final : public platform::SpeedSetter {
 public:
  SpeedRecorder() { platform::UseSpeedSetter(this); }
  ~SpeedRecorder() override { platform::UseSpeedSetter(nullptr); }
  bool SetSpeed(int /*fd*/, int32_t bits_per_second) override {
    set.push_back(bits_per_second);
    return true;
  }
  std::vector<int32_t> set;
};

struct LineCase {
  std::string name;
  CommMethod method;
  int32_t locked;   // LOCKBAUD; 0 for none
  int32_t connect;  // the drop file's speed
  std::vector<int32_t> at_start;  // what the door sets as it opens the line
};

const LineCase kCases[] = {
    {"LockedInternal", CommMethod::kInternal, 38400, 14400, {38400}},
    {"Internal", CommMethod::kInternal, 0, 14400, {19200}},  // the divisor's speed, then termios's
    {"Digi", CommMethod::kDigi, 38400, 14400, {}},
    {"ExtendedFossil", CommMethod::kExtendedFossil, 38400, 14400, {}},
    {"LockedFossil", CommMethod::kFossil, 38400, 14400, {38400}},
    {"Fossil", CommMethod::kFossil, 0, 2400, {2400}},
};

constexpr uint8_t kPort = 3;

class TransferLineSpeed : public ::testing::TestWithParam<LineCase> {
 protected:
  TransferLineSpeed() {
    const LineCase& c = GetParam();
    door::DoorConfig& config = door::WritableConfig();
    config.Comm = c.method;
    config.ComPort = kPort;
    config.ComDevice[kPort] = modem_.slave_path();
    config.LockedBaud = c.locked;
    config.Baud = c.connect;
    config.LocalMode = false;
    if (c.method == CommMethod::kFossil || c.method == CommMethod::kExtendedFossil) {
      EXPECT_TRUE(modem_.OpenSlave());
      platform::SetInheritedLine(std::make_unique<platform::Line>(modem_.slave(), modem_.slave()));
    }
    UseTransferServices(&door_.console(), &door_.clock());
  }
  ~TransferLineSpeed() override {
    TransferPortClose();
    UseTransferServices(nullptr, nullptr);
    platform::ClearPortTable();
    platform::SetInheritedLine(nullptr);  // before the pseudo-terminal closes
  }

  SpeedRecorder speeds_;     // in place before any line is made
  kiv::testing::Pty modem_;  // outlives the door's device
  kiv::testing::DoorFixture door_;
};

TEST_P(TransferLineSpeed, TheDoorSetsItsSpeedAndATransferNone) {
  const LineCase& c = GetParam();
  door::DoorPortReopen();
  ASSERT_TRUE(door::State().CommReady);
  ASSERT_NE(door::ActiveLine(), nullptr);
  ASSERT_TRUE(door::ActiveLine()->IsSerialDevice());
  EXPECT_EQ(speeds_.set, c.at_start);

  speeds_.set.clear();
  door::DoorPortRelease();
  ASSERT_TRUE(TransferPortOpen(kPort));
  TransferPutByte('x');
  TransferPortClose();
  EXPECT_EQ(speeds_.set, std::vector<int32_t>{}) << "the transfer left the speed as it found it";
  EXPECT_EQ(modem_.Read(1), "x") << "the transfer had the door's line";
}

std::string CaseName(const ::testing::TestParamInfo<LineCase>& line) { return line.param.name; }

INSTANTIATE_TEST_SUITE_P(LineKinds, TransferLineSpeed, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
}  // namespace kiv::zmodem
