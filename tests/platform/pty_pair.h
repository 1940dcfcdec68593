// A pseudo-terminal pair for the tests of lines on terminals and serial
// devices: the master is the far end, the slave the door's terminal or
// device. Both are closed at the end.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace kiv::platform {

class PtyPair {
 protected:
  // Opens the master and the slave (call with ASSERT_NO_FATAL_FAILURE).
  void OpenPty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_name_ = ptsname(master_);
    slave_ = open(slave_name_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
  }
  ~PtyPair() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }

  int master_ = -1;
  int slave_ = -1;
  std::string slave_name_;
};

}  // namespace kiv::platform
