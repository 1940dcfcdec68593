#include "zmodem/transfer_queues.h"

#include <algorithm>

namespace kiv::zmodem {

ByteRuns<uint8_t> ByteRing::FreeRuns() {
  size_t free = room();
  size_t first = std::min(free, mask_ + 1 - write_);
  return {std::span<uint8_t>(bytes_.get() + write_, first),
          std::span<uint8_t>(bytes_.get(), free - first)};
}

ByteRuns<const uint8_t> ByteRing::HeldRuns() const {
  size_t held = count();
  size_t first = std::min(held, mask_ + 1 - read_);
  return {std::span<const uint8_t>(bytes_.get() + read_, first),
          std::span<const uint8_t>(bytes_.get(), held - first)};
}

bool ReceiveQueue::Store(uint8_t byte) {
  if (line_errors_ & kQueueOverflow) return false;
  if (ring_.full()) {
    line_errors_ |= kQueueOverflow;
    return false;
  }
  size_t before = ring_.count();
  ring_.Put(byte);
  CheckHighWater(before, before + 1);
  return true;
}

void ReceiveQueue::Stored(size_t n) {
  if (n == 0) return;
  size_t before = ring_.count();
  ring_.Added(n);
  CheckHighWater(before, before + n);
}

// Byte by byte, the peer is asked to stop when the count is at least
// RxHighWater and either no XOFF has gone out yet or the count is exactly
// RxXoffRepeatLevel. The count only rises while bytes come in, so for a run
// of them the second case is "the run reached RxXoffRepeatLevel".
void ReceiveQueue::CheckHighWater(size_t before, size_t after) {
  if (!flow_control_ || after < kRxHighWater) return;
  bool repeat_level = before < kRxXoffRepeatLevel && after >= kRxXoffRepeatLevel;
  if (xoff_sent_ && !repeat_level) return;
  xoff_pending_ = true;
  flow_open_ = false;
}

// The queue has drained to RxLowWater: the peer may send again. An XOFF
// that has not gone out yet is no longer wanted (sent later, no XON would
// ever follow it).
bool ReceiveQueue::Release() {
  flow_open_ = true;
  xoff_pending_ = false;
  bool xon_due = xoff_sent_;
  xoff_sent_ = false;
  return xon_due;
}

}  // namespace kiv::zmodem
