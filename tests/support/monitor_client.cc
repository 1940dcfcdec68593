#include "tests/support/monitor_client.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <span>

namespace kiv::testing {

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

void TestClient::Send(const platform::MonitorMessage& message) {
  SendBytes(platform::EncodeMonitorMessage(message));
}

void TestClient::SendBytes(const std::vector<uint8_t>& bytes) {
  ASSERT_EQ(write(socket_.fd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::vector<platform::MonitorMessage> TestClient::Receive() {
  uint8_t buffer[8192];
  while (Readable(socket_.fd())) {
    ssize_t n = read(socket_.fd(), buffer, sizeof buffer);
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
