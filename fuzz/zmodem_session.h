// A whole Zmodem exchange against a fuzzed peer: the real engine on a
// socketpair test line and a headless console, with a clock that is also the
// peer's turn-taking. The peer's bytes come in turns (its input cut at
// kTurnMark): the first before the engine starts, each next one a moment
// into the engine's next wait for the line; an empty turn is a silence of
// kSilenceMs. Once all are said the peer hangs
// up, so the engine sees the carrier drop, or stays silent, so the engine
// waits out its own limits. What the engine sends is read away (PeerDrain).
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "peer_drain.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/line.h"
#include "zmodem/transfer_services.h"
#include "zmodem/zmodem_state.h"

namespace kiv::fuzz {

class ZmodemSession : public platform::Clock {
 public:
  // All turns together stay within the socketpair's buffer, so that the
  // peer's write never waits for an engine that is not reading.
  static constexpr size_t kMaxInput = 65536;
  static constexpr std::string_view kTurnMark = "~TURN~";
  static constexpr int16_t kPort = 1;
  static constexpr int32_t kSpeed = 38400;
  // An empty turn: the peer says nothing for longer than any one wait of
  // the engine for it (10 s).
  static constexpr int64_t kSilenceMs = 11'000;

  ZmodemSession(std::string_view peer, bool hangs_up)
      : clock_({1995, 3, 7}, {10, 0, 0, 0}), hangs_up_(hangs_up) {
    for (size_t at; (at = peer.find(kTurnMark)) != std::string_view::npos;) {
      turns_.emplace_back(peer.substr(0, at));
      peer.remove_prefix(at + kTurnMark.size());
    }
    turns_.emplace_back(peer);
    zmodem::ResetZmodemState();
    zmodem::UseTransferServices(&console_, this);
    line_.InstallAsInheritedLine();
    platform::ServePort(kPort, &platform::InheritedLine());
    drain_.emplace(line_.peer_fd());
    NextTurn();
  }
  ~ZmodemSession() override {
    drain_.reset();
    zmodem::UseTransferServices(nullptr, nullptr);
    zmodem::ResetZmodemState();
  }
  ZmodemSession(const ZmodemSession&) = delete;
  ZmodemSession& operator=(const ZmodemSession&) = delete;

  platform::TimeOfDay Now() override { return clock_.Now(); }
  platform::CalendarDate Today() override { return clock_.Today(); }
  int64_t Milliseconds() override { return clock_.Milliseconds(); }
  void Sleep(int ms, std::span<const int> = {}) override {
    const bool quiet = Milliseconds() < quiet_until_ || next_ == turns_.size();
    clock_.Advance(quiet ? ms : std::min(ms, 1));
    if (Milliseconds() >= quiet_until_) NextTurn();
  }

 private:
  void NextTurn() {
    if (next_ < turns_.size()) {
      const std::string& turn = turns_[next_++];
      if (turn.empty()) quiet_until_ = Milliseconds() + kSilenceMs;
      line_.Type(turn);
    }
    if (next_ == turns_.size() && Milliseconds() >= quiet_until_ && hangs_up_ && !shut_) {
      shutdown(line_.peer_fd(), SHUT_WR);
      shut_ = true;
    }
  }

  platform::TestClock clock_;
  platform::Console console_;
  testing::LinePair line_;
  std::vector<std::string> turns_;
  size_t next_ = 0;
  bool hangs_up_;
  int64_t quiet_until_ = 0;
  bool shut_ = false;
  std::optional<PeerDrain> drain_;
};

}  // namespace kiv::fuzz
