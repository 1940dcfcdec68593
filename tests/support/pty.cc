#include "tests/support/pty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/descriptor_io.h"

namespace kiv::testing {

Pty::Pty() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return;
  }
  slave_path_ = ptsname(master_);
}

Pty::~Pty() {
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

bool Pty::OpenSlave() {
  if (slave_path_.empty()) return false;
  slave_ = open(slave_path_.c_str(), O_RDWR | O_NOCTTY);
  EXPECT_GE(slave_, 0) << slave_path_;
  return slave_ >= 0;
}

std::string Pty::Read(size_t size, int quiet_ms) { return ReadFrom(master_, size, quiet_ms); }

void Pty::Type(const std::string& bytes) { WriteAll(master_, bytes); }

void Pty::HangUp() {
  close(master_);
  master_ = -1;
}

bool Within1s(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

}  // namespace kiv::testing
