#include "zmodem/transfer_meter.h"

#include <algorithm>

namespace kiv::zmodem {

void TransferMeter::Start(int64_t ms, uint32_t position) {
  samples_.assign(1, Sample{ms, position});
  confirmed_ = false;
  start_ms_ = ms;
  start_position_ = position;
  stopped_ms_.reset();
}

void TransferMeter::Confirmed(int64_t ms, uint32_t position) {
  if (!started()) {
    Start(ms, position);
    return;
  }
  if (stopped() || position <= samples_.back().position) return;
  ms = std::max(ms, samples_.back().ms);
  if (!confirmed_) {  // the first confirmation takes the start's place
    samples_.back() = Sample{ms, position};
    confirmed_ = true;
    return;
  }
  const size_t n = samples_.size();
  if (n >= 2 && ms - samples_[n - 2].ms < kSampleStepMs) {
    samples_.back() = Sample{ms, position};
  } else {
    samples_.push_back(Sample{ms, position});
  }
  while (samples_.size() > 2 && samples_[1].ms <= ms - kSpanMs) samples_.pop_front();
}

void TransferMeter::Stop(int64_t ms) {
  if (started() && !stopped()) stopped_ms_ = ms;
}

int64_t TransferMeter::At(int64_t now_ms) const {
  return stopped_ms_ ? std::min(now_ms, *stopped_ms_) : now_ms;
}

int64_t TransferMeter::SpanEnd(int64_t now_ms) const {
  int64_t longest_step = 0;
  for (size_t i = 1; i < samples_.size(); ++i) {
    longest_step = std::max(longest_step, samples_[i].ms - samples_[i - 1].ms);
  }
  const int64_t last = samples_.back().ms;
  const int64_t now = At(now_ms);
  return now - last > std::max(kQuietMs, 3 * longest_step) ? now : last;
}

int64_t TransferMeter::ElapsedMs(int64_t now_ms) const {
  return started() ? std::max<int64_t>(At(now_ms) - start_ms_, 0) : 0;
}

std::optional<uint64_t> TransferMeter::Rate(int64_t now_ms) const {
  if (samples_.size() < 2) return std::nullopt;
  const Sample& base = samples_.front();
  const int64_t span = SpanEnd(now_ms) - base.ms;
  if (span < kMinSpanMs) return std::nullopt;
  return uint64_t{samples_.back().position - base.position} * 1000 / static_cast<uint64_t>(span);
}

uint64_t TransferMeter::AverageRate(int64_t now_ms) const {
  if (!started()) return 0;
  const int64_t elapsed = std::max<int64_t>(At(now_ms) - start_ms_, 1);
  return uint64_t{position() - start_position_} * 1000 / static_cast<uint64_t>(elapsed);
}

std::optional<int64_t> TransferMeter::MsLeft(int64_t now_ms, uint32_t size) const {
  if (!started()) return std::nullopt;
  if (position() >= size) return 0;
  if (stopped()) return std::nullopt;
  const std::optional<uint64_t> rate = Rate(now_ms);
  if (!rate || *rate == 0) return std::nullopt;
  const int64_t last = samples_.back().ms;
  // Once the span runs on to now, the rate has counted the quiet already.
  const int64_t since = SpanEnd(now_ms) == last ? At(now_ms) - last : 0;
  const auto ms = static_cast<int64_t>(uint64_t{size - position()} * 1000 / *rate);
  return std::max<int64_t>(ms - since, 0);
}

}  // namespace kiv::zmodem
