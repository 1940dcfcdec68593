// A transfer's session gives back what it borrowed however the transfer
// ends: the screen under the status window, the port (with what is queued
// written out), the file's descriptor, and the link options the peer chose.
#include "zmodem/transfer_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/line.h"
#include "tests/support/test_support.h"
#include "zmodem/transfer_driver.h"
#include "zmodem/transfer_services.h"
#include "zmodem/zmodem_state.h"

namespace kiv::zmodem {
namespace {

// What waits on fd, without waiting for more.
std::string Waiting(int fd) {
  std::string out;
  char buf[256];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 0) > 0) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

class TransferSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetZmodemState();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    door_fd_ = fds[0];
    peer_fd_ = fds[1];
    line_ = std::make_unique<platform::Line>(door_fd_, door_fd_);
    platform::ServePort(1, line_.get());
    UseTransferServices(&console_, &clock_);
    platform::Screen& screen = console_.screen();
    for (int i = 0; i < 30; ++i) screen.Write("The door's own text, line after line.\r\n");
    before_ = Cells();
  }
  void TearDown() override {
    UseTransferServices(nullptr, nullptr);
    platform::ClearPortTable();
    line_.reset();
    close(door_fd_);
    close(peer_fd_);
    ResetZmodemState();
  }
  std::vector<platform::Cell> Cells() {
    return console_.screen().ReadRect(1, 1, platform::kScreenColumns, platform::kScreenRows);
  }

  platform::TestClock clock_{{1995, 3, 7}, {10, 0, 0, 0}};
  platform::Console console_;
  std::unique_ptr<platform::Line> line_;
  int door_fd_ = -1;
  int peer_fd_ = -1;
  std::vector<platform::Cell> before_;
  kiv::testing::TempDir dir_;
};

TEST_F(TransferSessionTest, GivesEverythingBackAtTheEnd) {
  int fd = -1;
  {
    TransferSession session("A title");
    EXPECT_NE(Cells(), before_) << "the status window is shown";
    ASSERT_TRUE(session.TakePort(1, 115200));
    ASSERT_TRUE(FileCreate(session.file(), dir_ / "NEW.DAT"));
    fd = session.file().fd();
    Zm().UseCrc32 = true;
    Zm().EscapeControls = true;
    for (uint8_t b : {'e', 'n', 'd'}) TransferPutByte(b);
  }
  EXPECT_EQ(Cells(), before_);
  EXPECT_EQ(Waiting(peer_fd_), "end") << "what was queued went out with the port";
  EXPECT_FALSE(TransferCarrier()) << "the port is the door's again";
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the file was closed";
  EXPECT_FALSE(Zm().UseCrc32);
  EXPECT_FALSE(Zm().EscapeControls);
}

TEST_F(TransferSessionTest, APortThatNoLinkServesIsNotTaken) {
  {
    TransferSession session("A title");
    EXPECT_FALSE(session.TakePort(3, 115200));
    TransferPutByte('x');  // goes nowhere
  }
  EXPECT_EQ(Cells(), before_);
  EXPECT_EQ(Waiting(peer_fd_), "");
  ASSERT_TRUE(TransferPortOpen(1, 115200)) << "port 1 was left as it was";
  TransferPortClose();
}

}  // namespace
}  // namespace kiv::zmodem
