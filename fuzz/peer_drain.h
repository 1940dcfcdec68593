// The far end of a test line that reads away everything the door or the
// engine sends, on a thread of its own, so that no write of theirs waits
// for room however much a fuzzed input makes them say.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace kiv::fuzz {

class PeerDrain {
 public:
  explicit PeerDrain(int peer_fd) : fd_(peer_fd), thread_([this] { Run(); }) {}
  ~PeerDrain() {
    shutdown(fd_, SHUT_RD);  // ends the thread's read
    thread_.join();
  }
  PeerDrain(const PeerDrain&) = delete;
  PeerDrain& operator=(const PeerDrain&) = delete;

 private:
  void Run() {
    char buffer[16384];
    while (read(fd_, buffer, sizeof buffer) > 0) {
    }
  }

  int fd_;
  std::thread thread_;
};

}  // namespace kiv::fuzz
