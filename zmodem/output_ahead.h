// What the sender keeps queued in front of the line. Whatever is queued
// when the receiver's ZRPOS comes still goes out and is thrown away, and a
// socket's buffers alone hold some 20 KiB (0.2 s at 115,200 B/s): each
// fault's cost. The line needs only enough to stay busy between the
// sender's looks, so no more is kept queued than it carries in kAheadMs at
// its rate, at least kFloorBlocks subpackets; the sender waits before a
// subpacket that would queue more. Until the rate is known, and on a link that cannot
// tell what it queues (TCP, whose count includes what the network carries),
// nothing is held back; on a fast line kAheadMs is more than the kernel
// holds, and nothing is held back either.
#pragma once

#include <cstdint>
#include <optional>

namespace kiv::zmodem {

class OutputAhead {
 public:
  static constexpr uint64_t kAheadMs = 20;
  // A local socket counts each write's buffer at up to five times its data
  // (5,120 bytes for a subpacket of 1 KiB), so that a floor of eight
  // subpackets still leaves a whole one waiting behind the one being read.
  static constexpr uint64_t kFloorBlocks = 8;

  // block: the longest subpacket.
  explicit OutputAhead(int block) : floor_(kFloorBlocks * static_cast<uint64_t>(block)) {}

  // The stream stopped: the output was purged (a terminal's kernel queue
  // with it), or the sender waited on the receiver, and the line may have
  // waited for it. The stretch being measured ends.
  void Stopped() { since_ms_ = -1; }
  // The stream paused for ms while the sender read an answer: a pause longer
  // than the line's share stops it.
  void Paused(int64_t ms) {
    if (ms > 2 * static_cast<int64_t>(kAheadMs)) Stopped();
  }
  // Before a subpacket: waits (the pump running) while more than the line
  // needs is queued; true when the receiver has sent something meanwhile,
  // which is looked at first.
  bool Wait();
  // The line's rate as measured, bytes a second; 0 until known.
  uint64_t rate() const { return rate_; }

 private:
  // The first measure comes soon, so that a fault early in the file finds
  // the rate known; the later ones over longer stretches.
  static constexpr int64_t kFirstStretchMs = 50;
  static constexpr int64_t kStretchMs = 250;

  uint64_t Ahead() const;
  std::optional<uint64_t> Count();
  void Sample();

  uint64_t floor_;
  uint64_t rate_ = 0;
  int64_t since_ms_ = -1;  // the stretch being measured began then; -1: none
  int64_t gone_then_ = 0;
  uint64_t queued_counted_ = 0;
  uint64_t mark_counted_ = 0;
};

}  // namespace kiv::zmodem
