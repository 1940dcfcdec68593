// The settings the internal comm method gives its serial device: the speed,
// clamped and rounded as a UART's divisor of its 115200 baud clock would
// round it, and the character frame.
#pragma once

#include <cstdint>

#include "platform/line.h"

namespace kiv::door {

// The baud clock: the divisor is this over the speed.
constexpr int32_t kBaudClock = 115200;

// The speed clamped to 300..115200.
int32_t ClampSpeed(int32_t speed);
// 115200 over the clamped speed, rounded to the nearest whole number.
uint16_t SpeedDivisor(int32_t speed);
// The speed the divisor gives, as the nearest speed the system's serial
// devices offer.
int32_t DeviceSpeed(int32_t speed);
// The character frame: 5..8 data bits (anything else 8), 2 stop bits or 1,
// parity "N", "O", "E", "M" or "S" in either case (any other letter none);
// the device holds output back while the modem drops CTS.
platform::LineFormat LineFrame(int data_bits, char parity, int stop_bits);

}  // namespace kiv::door
