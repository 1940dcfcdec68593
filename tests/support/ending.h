// How a call that may end the program came back: it returned, or it ended the
// program with an orderly stop, or with a run-time error and its errno. Tests
// compare the whole ending, so a run-time error never passes for a stop:
//
//   EXPECT_EQ(EndingOf([] { PollInput(); }), Ending::Stop());
#pragma once

#include <functional>
#include <ostream>

namespace kiv::testing {

struct Ending {
  enum class Kind { kNone, kStop, kRuntimeError };

  static Ending None() { return {Kind::kNone, 0}; }
  static Ending Stop() { return {Kind::kStop, 0}; }
  static Ending RuntimeError(int err) { return {Kind::kRuntimeError, err}; }

  bool operator==(const Ending&) const = default;

  Kind kind = Kind::kNone;
  int code = 0;  // the errno of a run-time error, the exit code of a stop
};

// Runs f and reports how it came back. A ProgramEnd is the only way out it
// catches; any other exception propagates and fails the test as it is.
Ending EndingOf(const std::function<void()>& f);

// "returned", "an orderly stop" or "run-time error 13 (Permission denied)".
void PrintTo(const Ending& ending, std::ostream* out);

}  // namespace kiv::testing
