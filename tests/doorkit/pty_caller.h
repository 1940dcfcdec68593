// The caller's modem for the serial comm methods: a pseudo-terminal pair
// whose slave path the door opens as a serial device (COMDEVn) and whose
// master the test reads and writes.
//
// A pseudo-terminal has no modem lines: no DCD (the door sees its carrier go
// only when the master is closed, as a hang-up of the descriptor), no CTS
// (output is never held back), and no speed or character frame.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace kiv::testing {

class PtyCaller {
 public:
  PtyCaller() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return;
    }
    slave_path_ = ptsname(master_);
  }
  ~PtyCaller() {
    if (master_ >= 0) close(master_);
  }
  PtyCaller(const PtyCaller&) = delete;
  PtyCaller& operator=(const PtyCaller&) = delete;

  const std::string& slave_path() const { return slave_path_; }

  // What the door sent, until `size` bytes have come or nothing more arrives
  // for a while.
  std::string Read(size_t size, int quiet_ms = 500) {
    std::string out;
    char buf[4096];
    while (out.size() < size) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, quiet_ms) <= 0) break;
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  void Type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // The modem hangs up: on a pseudo-terminal, the master closes.
  void HangUp() {
    close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string slave_path_;
};

// Polls until done() holds or a second has passed.
inline bool Within1s(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

}  // namespace kiv::testing
