#include "tests/support/descriptor_io.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

namespace kiv::testing {

std::string ReadFrom(int fd, size_t size, int quiet_ms) {
  std::string out;
  char buf[8192];
  while (out.size() < size) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, quiet_ms) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

void WriteAll(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

}  // namespace kiv::testing
