// How a call that may end the program came back: it returned, or it ended the
// program with an orderly stop, a start-up failure and its exit code, or a
// run-time error and its errno. Tests compare the whole ending, so a
// run-time error never passes for a stop, nor a failure for either:
//
//   EXPECT_EQ(EndingOf([] { PollInput(); }), Ending::Stop());
#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace kiv::testing {

struct Ending {
  enum class Kind { kNone, kStop, kStartFailure, kRuntimeError };

  static Ending None() { return {Kind::kNone, 0}; }
  static Ending Stop() { return {Kind::kStop, 0}; }
  static Ending StartFailure(int code) { return {Kind::kStartFailure, code}; }
  static Ending RuntimeError(int err) { return {Kind::kRuntimeError, err}; }

  bool operator==(const Ending&) const = default;

  Kind kind = Kind::kNone;
  int code = 0;  // the errno of a run-time error, the exit code of a failure
};

// Runs f and reports how it came back. A ProgramEnd is the only way out it
// catches; any other exception propagates and fails the test as it is. With
// reason given, the ProgramEnd's reason is stored there.
Ending EndingOf(const std::function<void()>& f, std::string* reason = nullptr);

// "returned", "an orderly stop", "a start-up failure with exit code 22" or
// "run-time error 13 (Permission denied)".
void PrintTo(const Ending& ending, std::ostream* out);

}  // namespace kiv::testing
