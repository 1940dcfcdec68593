#include "tests/support/ending.h"

#include <cstring>

#include "platform/program_end.h"

namespace kiv::testing {

// One non-template function holds the catch, so every test's lambda shares
// the same landing pad.
Ending EndingOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const platform::ProgramEnd& end) {
    return {end.runtime_error ? Ending::Kind::kRuntimeError : Ending::Kind::kStop, end.exit_code};
  }
  return Ending::None();
}

void PrintTo(const Ending& ending, std::ostream* out) {
  switch (ending.kind) {
    case Ending::Kind::kNone:
      *out << "returned";
      return;
    case Ending::Kind::kStop:
      *out << "an orderly stop";
      if (ending.code != 0) *out << " with exit code " << ending.code;
      return;
    case Ending::Kind::kRuntimeError:
      *out << "run-time error " << ending.code << " (" << std::strerror(ending.code) << ")";
      return;
  }
}

}  // namespace kiv::testing
