#include "zmodem/output_ahead.h"

#include <algorithm>
#include <cstddef>

#include "platform/clock.h"
#include "zmodem/transfer_driver.h"
#include "zmodem/transfer_services.h"

namespace kiv::zmodem {

bool OutputAhead::Wait() {
  Sample();
  // No more can be queued than when last counted and queued since.
  if (rate_ == 0 || queued_counted_ + TransferNextByteMark() - mark_counted_ <= Ahead()) {
    return false;
  }
  for (;;) {
    if (TransferCharReady()) return true;
    const std::optional<uint64_t> queued = Count();
    if (!queued || *queued <= Ahead() || !TransferCarrier()) return false;
    // Half the time the excess takes at the rate: the kernel's count may
    // be more than the data it holds.
    const uint64_t ms = (*queued - Ahead()) * 1000 / rate_ / 2;
    TransferWaitByte(static_cast<int>(std::clamp<uint64_t>(ms, 1, kAheadMs)));
    Sample();
  }
}

uint64_t OutputAhead::Ahead() const { return std::max(floor_, rate_ * kAheadMs / 1000); }

// What is queued now, noted with the mark it was counted at.
std::optional<uint64_t> OutputAhead::Count() {
  const std::optional<size_t> queued = TransferOutputQueued();
  if (!queued) return std::nullopt;
  queued_counted_ = *queued;
  mark_counted_ = TransferNextByteMark();
  return queued_counted_;
}

// The rate is what went onto the line in a stretch of streaming, and the
// estimate goes halfway to each measure. A line held back too far still
// carries more than the estimate, which so rises to it. (The kernel's count
// of a local socket includes its buffers' overhead, which varies with the
// writes; a stretch long enough makes that small against what went.)
void OutputAhead::Sample() {
  const int64_t now = TransferClock().Milliseconds();
  if (since_ms_ >= 0 && now - since_ms_ < (rate_ == 0 ? kFirstStretchMs : kStretchMs)) return;
  const std::optional<uint64_t> queued = Count();
  if (!queued) return;
  const auto gone = static_cast<int64_t>(mark_counted_ - *queued);
  if (since_ms_ >= 0 && gone > gone_then_) {
    const auto measured = static_cast<uint64_t>((gone - gone_then_) * 1000 / (now - since_ms_));
    rate_ = rate_ == 0 ? measured : (rate_ + measured) / 2;
  }
  since_ms_ = now;
  gone_then_ = gone;
}

}  // namespace kiv::zmodem
