#include "doorkit/uart_buffers.h"

#include <algorithm>

namespace kiv::door {

UartBuffers::UartBuffers(uint16_t receive_size, uint16_t transmit_size)
    : receive_(receive_size), transmit_(transmit_size) {}

void UartBuffers::StoreReceived(uint8_t ch) {
  if (status_ & kReceiveFull) {
    status_ |= kReceiveLost;
    return;
  }
  status_ &= ~kReceiveEmpty;
  receive_.head = receive_.Next(receive_.head);
  receive_.slots[receive_.head] = ch;
  if (receive_.head == receive_.tail) status_ |= kReceiveFull;
}

uint8_t UartBuffers::TakeReceived() {
  if (status_ & kReceiveEmpty) return 0;
  receive_.tail = receive_.Next(receive_.tail);
  uint8_t ch = receive_.slots[receive_.tail];
  status_ &= ~(kReceiveFull | kReceiveLost);
  if (receive_.tail == receive_.head) status_ |= kReceiveEmpty;
  return ch;
}

bool UartBuffers::QueueTransmit(uint8_t ch) {
  if (status_ & kTransmitFull) {
    status_ |= kTransmitLost;
    return false;
  }
  transmit_.head = transmit_.Next(transmit_.head);
  transmit_.slots[transmit_.head] = ch;
  if (transmit_.head == transmit_.tail) status_ |= kTransmitFull;
  status_ &= ~kTransmitEmpty;
  return true;
}

uint8_t UartBuffers::TakeTransmit() {
  transmit_.tail = transmit_.Next(transmit_.tail);
  uint8_t ch = transmit_.slots[transmit_.tail];
  if (transmit_.tail == transmit_.head) status_ |= kTransmitEmpty;
  status_ &= ~(kTransmitFull | kTransmitLost);
  return ch;
}

void UartBuffers::Clear(char which) {
  which = static_cast<char>(which & ~0x20);  // upper case
  if (which == 'I' || which == 'B') {
    receive_.head = receive_.tail = 0;
    status_ = static_cast<uint8_t>((status_ & ~(kReceiveFull | kReceiveLost)) | kReceiveEmpty);
  }
  if (which == 'O' || which == 'B') {
    transmit_.head = transmit_.tail = 0;
    status_ = static_cast<uint8_t>((status_ & ~(kTransmitFull | kTransmitLost)) | kTransmitEmpty);
  }
}

int32_t UartClampSpeed(int32_t speed) { return std::clamp<int32_t>(speed, 300, kUartClock); }

uint16_t UartDivisor(int32_t speed) {
  int32_t clamped = UartClampSpeed(speed);
  return static_cast<uint16_t>((kUartClock + clamped / 2) / clamped);
}

int32_t UartLineSpeed(int32_t speed) {
  return platform::NearestTermiosSpeed(kUartClock / UartDivisor(speed));
}

platform::LineFormat UartFrame(int data_bits, char parity, int stop_bits) {
  platform::LineFormat frame;
  frame.data_bits = data_bits >= 5 && data_bits <= 8 ? data_bits : 8;
  frame.stop_bits = stop_bits == 2 ? 2 : 1;
  switch (parity & ~0x20) {
    case 'O':
      frame.parity = platform::Parity::kOdd;
      break;
    case 'E':
      frame.parity = platform::Parity::kEven;
      break;
    case 'M':
      frame.parity = platform::Parity::kMark;
      break;
    case 'S':
      frame.parity = platform::Parity::kSpace;
      break;
    default:
      frame.parity = platform::Parity::kNone;
      break;
  }
  frame.rts_cts = true;
  return frame;
}

}  // namespace kiv::door
