// The internal UART driver's logic apart from any device: the receive and
// transmit rings of one port with their status bits, and the arithmetic of
// its line settings.
//
// A ring of size n holds up to n characters. Storing advances the head by one
// (n - 1 wraps to 0) and writes at the new head; taking advances the tail and
// reads at the new tail. Head equal to tail means empty or full, and the
// status bits say which.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/line.h"

namespace kiv::door {

// UartPortStatus bits.
constexpr uint8_t kReceiveEmpty = 0x01;
constexpr uint8_t kReceiveFull = 0x02;
constexpr uint8_t kTransmitEmpty = 0x04;
constexpr uint8_t kTransmitFull = 0x08;
constexpr uint8_t kReceiveLost = 0x10;   // a received character met a full ring
constexpr uint8_t kTransmitLost = 0x20;  // a character to send met a full ring

class UartBuffers {
 public:
  // Both rings empty (status 05h).
  UartBuffers(uint16_t receive_size, uint16_t transmit_size);

  uint8_t status() const { return status_; }

  // The receiving side: a full ring drops the character and sets 10h.
  void StoreReceived(uint8_t ch);
  bool CharWaiting() const { return !(status_ & kReceiveEmpty); }
  // The oldest received character, or 0 when none waits; clears 02h and 10h.
  uint8_t TakeReceived();

  // The sending side: false, with 20h set, when the ring is full.
  bool QueueTransmit(uint8_t ch);
  bool TransmitPending() const { return !(status_ & kTransmitEmpty); }
  // The oldest queued character; only while TransmitPending(). Clears 08h and 20h.
  uint8_t TakeTransmit();

  // 'I' the receive ring, 'O' the transmit ring, 'B' both (either case).
  void Clear(char which);

 private:
  struct Ring {
    explicit Ring(uint16_t size) : slots(size == 0 ? 1 : size) {}
    uint16_t Next(uint16_t index) const {
      return static_cast<uint16_t>(index + 1u == slots.size() ? 0 : index + 1);
    }
    std::vector<uint8_t> slots;
    uint16_t head = 0;  // slot of the last stored character
    uint16_t tail = 0;  // slot of the last taken character
  };

  Ring receive_;
  Ring transmit_;
  uint8_t status_ = kReceiveEmpty | kTransmitEmpty;
};

// The UART's baud clock: the divisor is this over the speed.
constexpr int32_t kUartClock = 115200;

// The speed clamped to 300..115200.
int32_t UartClampSpeed(int32_t speed);
// 115200 over the clamped speed, rounded to the nearest whole number.
uint16_t UartDivisor(int32_t speed);
// The speed the divisor gives, as the nearest speed the system's serial
// devices offer.
int32_t UartLineSpeed(int32_t speed);
// The character frame: 5..8 data bits (anything else 8), 2 stop bits or 1,
// parity "N", "O", "E", "M" or "S" in either case (any other letter none);
// the door waits for CTS, so the device holds output back while CTS is off.
platform::LineFormat UartFrame(int data_bits, char parity, int stop_bits);

}  // namespace kiv::door
