#include "tests/support/monitor_client.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <span>

namespace kiv::testing {

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

TestClient::TestClient(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return;
  }
  fd_ = fd;
}

TestClient::~TestClient() {
  if (fd_ >= 0) close(fd_);
}

void TestClient::Send(const platform::MonitorMessage& message) {
  SendBytes(platform::EncodeMonitorMessage(message));
}

void TestClient::SendBytes(const std::vector<uint8_t>& bytes) {
  ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::vector<platform::MonitorMessage> TestClient::Receive() {
  uint8_t buffer[8192];
  while (Readable(fd_)) {
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0) {
      ended_ = true;
      break;
    }
    decoder_.Feed(std::span(buffer, static_cast<size_t>(n)));
  }
  std::vector<platform::MonitorMessage> got;
  while (auto m = decoder_.Next()) got.push_back(*m);
  EXPECT_FALSE(decoder_.failed());
  return got;
}

}  // namespace kiv::testing
