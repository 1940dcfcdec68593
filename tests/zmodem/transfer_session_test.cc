// A transfer's session gives back what it borrowed however the transfer
// ends: the screen under the status window, the port (with what is queued
// written out), the file's descriptor, and the link options the peer chose.
#include "zmodem/transfer_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "tests/support/test_support.h"
#include "zmodem/transfer_driver.h"
#include "zmodem/transfer_services.h"
#include "zmodem/zmodem_state.h"

namespace kiv::zmodem {
namespace {

class TransferSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetZmodemState();
    line_.InstallAsInheritedLine();
    platform::ServePort(1, &platform::InheritedLine());
    UseTransferServices(&console_, &clock_);
    platform::Screen& screen = console_.screen();
    for (int i = 0; i < 30; ++i) screen.Write("The door's own text, line after line.\r\n");
    before_ = Cells();
  }
  void TearDown() override {
    UseTransferServices(nullptr, nullptr);
    ResetZmodemState();
  }
  std::vector<platform::Cell> Cells() {
    return console_.screen().ReadRect(1, 1, platform::kScreenColumns, platform::kScreenRows);
  }

  platform::TestClock clock_{{1995, 3, 7}, {10, 0, 0, 0}};
  platform::Console console_;
  kiv::testing::LinePair line_;
  std::vector<platform::Cell> before_;
  kiv::testing::TempDir dir_;
};

TEST_F(TransferSessionTest, GivesEverythingBackAtTheEnd) {
  int fd = -1;
  {
    TransferSession session("A title");
    EXPECT_NE(Cells(), before_) << "the status window is shown";
    ASSERT_TRUE(session.TakePort(1));
    ASSERT_TRUE(FileCreate(session.file(), dir_ / "NEW.DAT"));
    fd = session.file().fd();
    Zm().UseCrc32 = true;
    Zm().EscapeControls = true;
    for (uint8_t b : {'e', 'n', 'd'}) TransferPutByte(b);
  }
  EXPECT_EQ(Cells(), before_);
  EXPECT_EQ(line_.Received(), "end") << "what was queued went out with the port";
  EXPECT_FALSE(TransferCarrier()) << "the port is the door's again";
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the file was closed";
  EXPECT_FALSE(Zm().UseCrc32);
  EXPECT_FALSE(Zm().EscapeControls);
}

TEST_F(TransferSessionTest, APortThatNoLinkServesIsNotTaken) {
  {
    TransferSession session("A title");
    EXPECT_FALSE(session.TakePort(3));
    TransferPutByte('x');  // goes nowhere
  }
  EXPECT_EQ(Cells(), before_);
  EXPECT_EQ(line_.Received(), "");
  ASSERT_TRUE(TransferPortOpen(1)) << "port 1 was left as it was";
  TransferPortClose();
}

}  // namespace
}  // namespace kiv::zmodem
