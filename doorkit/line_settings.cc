#include "doorkit/line_settings.h"

#include <algorithm>

namespace kiv::door {

int32_t ClampSpeed(int32_t speed) { return std::clamp<int32_t>(speed, 300, kBaudClock); }

uint16_t SpeedDivisor(int32_t speed) {
  int32_t clamped = ClampSpeed(speed);
  return static_cast<uint16_t>((kBaudClock + clamped / 2) / clamped);
}

int32_t DeviceSpeed(int32_t speed) {
  return platform::NearestTermiosSpeed(kBaudClock / SpeedDivisor(speed));
}

platform::LineFormat LineFrame(int data_bits, char parity, int stop_bits) {
  static constexpr struct {
    char letter;
    platform::Parity parity;
  } kParities[] = {
      {'O', platform::Parity::kOdd},
      {'E', platform::Parity::kEven},
      {'M', platform::Parity::kMark},
      {'S', platform::Parity::kSpace},
  };
  platform::LineFormat frame;
  frame.data_bits = data_bits >= 5 && data_bits <= 8 ? data_bits : 8;
  frame.stop_bits = stop_bits == 2 ? 2 : 1;
  const char upper = static_cast<char>(parity & ~0x20);
  for (const auto& entry : kParities)
    if (entry.letter == upper) frame.parity = entry.parity;
  frame.rts_cts = true;
  return frame;
}

}  // namespace kiv::door
