// What every fuzz target shares: the input as text, a scratch directory for
// the files a target reads, and the program's own ways of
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

// The run's scratch directory, removed when the run ends. Targets name their
// files in it by absolute path and never enter it: libFuzzer reads the corpus
// it was given by relative paths while the run goes on.
inline testing::TempDir& Scratch() {
  static testing::TempDir dir;
  return dir;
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
