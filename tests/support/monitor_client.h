// A monitor client as kivmon is one, driven by hand: it connects to a node's
// socket, sends messages and reads what the door has sent so far.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/local_socket.h"
#include "platform/monitor_protocol.h"

namespace kiv::testing {

// The descriptor has something to read (or has hung up), without waiting.
bool Readable(int fd);

class TestClient {
 public:
  explicit TestClient(const std::string& path) { socket_.Connect(path); }
  bool connected() const { return socket_.fd() >= 0; }
  void Send(const platform::MonitorMessage& message);
  void SendBytes(const std::vector<uint8_t>& bytes);
  // Everything the door has sent so far; ended() once it closed.
  std::vector<platform::MonitorMessage> Receive();
  bool ended() const { return ended_; }

 private:
  platform::LocalSocket socket_;
  platform::MonitorDecoder decoder_;
  bool ended_ = false;
};

}  // namespace kiv::testing
