// The local keyboard as a queue of DOS key codes: an ordinary key is its byte,
// an extended key is 0 followed by its scan code.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>

namespace kiv::platform {

// Scan codes of the extended keys the door knows.
namespace scan {
constexpr uint8_t kF1 = 59;  // F1..F10 are 59..68
constexpr uint8_t kF10 = 68;
constexpr uint8_t kHome = 71;
constexpr uint8_t kUp = 72;
constexpr uint8_t kPageUp = 73;
constexpr uint8_t kLeft = 75;
constexpr uint8_t kRight = 77;
constexpr uint8_t kEnd = 79;
constexpr uint8_t kDown = 80;
constexpr uint8_t kPageDown = 81;
constexpr uint8_t kInsert = 82;
constexpr uint8_t kDelete = 83;
constexpr uint8_t FunctionKey(int n) { return static_cast<uint8_t>(kF1 + n - 1); }
}  // namespace scan

class KeyQueue {
 public:
  void Push(uint8_t key) { keys_.push_back(key); }
  void Push(std::string_view keys) {
    for (char c : keys) Push(static_cast<uint8_t>(c));
  }
  void PushExtended(uint8_t scan_code) {
    keys_.push_back(0);
    keys_.push_back(scan_code);
  }
  bool Waiting() const { return !keys_.empty(); }
  // Precondition: Waiting().
  uint8_t Pop() {
    uint8_t key = keys_.front();
    keys_.pop_front();
    return key;
  }
  void Clear() { keys_.clear(); }
  size_t size() const { return keys_.size(); }

 private:
  std::deque<uint8_t> keys_;
};

}  // namespace kiv::platform
