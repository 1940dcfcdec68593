// The Zmodem frame layer as a transfer runs it: the real transfer driver on
// a socketpair test line, a headless console and a test clock. The peer's
// bytes (the input after its first byte, which is the target's modes) are
// sent, then the peer's side is shut, so a reader that wants more sees the
// carrier drop instead of waiting.
#pragma once

#include <sys/socket.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/line.h"
#include "zmodem/status_window.h"
#include "zmodem/transfer_driver.h"
#include "zmodem/transfer_services.h"
#include "zmodem/zmodem_state.h"

namespace kiv::fuzz {

class ZmodemPeer {
 public:
  // More than the socketpair buffers would block the peer's write.
  static constexpr size_t kMaxInput = 65536;

  ZmodemPeer(const uint8_t* data, size_t size) : clock_({1995, 3, 7}, {10, 0, 0, 0}) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    modes_ = TakeByte(input);
    peer_bytes_ = input.size();
    zmodem::ResetZmodemState();
    zmodem::UseTransferServices(&console_, &clock_);
    line_.InstallAsInheritedLine();
    platform::ServePort(1, &platform::InheritedLine());
    zmodem::Zm().ConnectSpeed = 2400;
    zmodem::Zm().PortNumber = 1;
    zmodem::Zm().RxTimeout = 20;
    opened_ = zmodem::TransferPortOpen(1);
    if (!opened_) std::abort();
    zmodem::StatusOpen("fuzz");
    line_.Type(std::string(input));
    shutdown(line_.peer_fd(), SHUT_WR);
  }
  ~ZmodemPeer() {
    zmodem::StatusClose();
    if (opened_) zmodem::TransferPortClose();
    zmodem::UseTransferServices(nullptr, nullptr);
    zmodem::ResetZmodemState();
  }
  ZmodemPeer(const ZmodemPeer&) = delete;
  ZmodemPeer& operator=(const ZmodemPeer&) = delete;

  uint8_t modes() const { return modes_; }
  // Each read takes at least one of these: more reads than bytes is a loop.
  bool TooManyReads(size_t reads) const { return reads > peer_bytes_ + 2; }
  // Drains what the engine sent (its answers), so the line never fills.
  void DrainSent() { line_.Received(); }

 private:
  platform::TestClock clock_;
  platform::Console console_;
  testing::LinePair line_;
  bool opened_ = false;
  uint8_t modes_ = 0;
  size_t peer_bytes_ = 0;
};

}  // namespace kiv::fuzz
