// What every fuzz target shares: the input as text, a scratch directory that
// is the current directory for the whole run, and the program's own ways of
// ending (an orderly stop, a run-time error) taken as normal outcomes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/program_end.h"
#include "tests/support/test_support.h"

namespace kiv::fuzz {

inline std::string Text(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// The run's scratch directory, entered on first use (libFuzzer has read its
// corpus by then and is given absolute paths for what it writes).
inline testing::TempDir& Scratch() {
  static testing::TempDir* dir = [] {
    auto* d = new testing::TempDir;  // kept to the end: no order-of-exit worries
    d->Enter();
    return d;
  }();
  return *dir;
}

// Runs f; a ProgramEnd is how the door ends a session on bad input, not a fault.
template <typename F>
void Survive(F&& f) {
  try {
    f();
  } catch (const platform::ProgramEnd&) {
  }
}

// Splits off the first byte of the input as a selector for the target's modes.
inline uint8_t TakeByte(std::string_view& input) {
  if (input.empty()) return 0;
  const uint8_t byte = static_cast<uint8_t>(input.front());
  input.remove_prefix(1);
  return byte;
}

}  // namespace kiv::fuzz
