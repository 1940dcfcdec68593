// The figures of one file's transfer, worked out from the positions its
// receiver has confirmed and when they came, on a monotonic count of
// milliseconds: the time the data has taken, the rate, and the time left.
//
// The rate is that of the last few seconds, so that it follows the line and
// forgets how the file began. Confirmations come in steps (one every ZACK),
// and a sender busy writing may read one late, so the rate is measured from
// one confirmation to another: not from the start, and not to now;
// only once the receiver has been quiet for much longer than its steps
// does the span run on to now, and a stalled transfer shows its rate
// falling and its time left growing.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace kiv::zmodem {

class TransferMeter {
 public:
  // The file's data begins at ms, at position (the part of a resumed file
  // that is there already).
  void Start(int64_t ms, uint32_t position);
  // The receiver holds every byte before position at ms (an ms before the
  // last confirmation's counts as that one's). A position that does not
  // move on changes nothing; before Start, this starts.
  void Confirmed(int64_t ms, uint32_t position);
  // The file's data phase ended at ms: every figure stays as it was then.
  void Stop(int64_t ms);

  bool started() const { return !samples_.empty(); }
  bool stopped() const { return stopped_ms_.has_value(); }
  uint32_t position() const { return started() ? samples_.back().position : 0; }

  int64_t ElapsedMs(int64_t now_ms) const;
  // Bytes per second over the last kSpanMs of confirmations; nothing until
  // they span kMinSpanMs.
  std::optional<uint64_t> Rate(int64_t now_ms) const;
  // Bytes per second over the whole data phase so far (a phase shorter than
  // a millisecond counts as one); 0 before anything has moved.
  uint64_t AverageRate(int64_t now_ms) const;
  // The time what the file still lacks of size takes at Rate, less the
  // time since the last confirmation; 0 once the receiver holds size bytes,
  // nothing while the rate is unknown or once stopped short of size.
  std::optional<int64_t> MsLeft(int64_t now_ms, uint32_t size) const;

  static constexpr int64_t kSpanMs = 5000;
  static constexpr int64_t kMinSpanMs = 1000;
  // The span runs on to now after this much quiet, or after three times the
  // longest step between confirmations, whichever is longer (a sender asks
  // for them at distances that double until it knows the rate).
  static constexpr int64_t kQuietMs = 1500;
  // Confirmations closer than this to the sample before the newest take
  // the newest one's place: a receiver confirms every subpacket, and the
  // samples of a fast line would otherwise pile up.
  static constexpr int64_t kSampleStepMs = 50;

 private:
  struct Sample {
    int64_t ms;
    uint32_t position;
  };
  // Clamped to the end of a stopped phase.
  int64_t At(int64_t now_ms) const;
  int64_t SpanEnd(int64_t now_ms) const;

  // Confirmations (the start until the first comes): the oldest is the last
  // at or before the span's start, the newest the last of all.
  std::deque<Sample> samples_;
  bool confirmed_ = false;  // samples_ holds confirmations
  int64_t start_ms_ = 0;
  uint32_t start_position_ = 0;
  std::optional<int64_t> stopped_ms_;
};

}  // namespace kiv::zmodem
