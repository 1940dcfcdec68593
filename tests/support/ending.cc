#include "tests/support/ending.h"

#include <cstring>

#include "platform/program_end.h"

namespace kiv::testing {

// One non-template function holds the catch, so every test's lambda shares
// the same landing pad.
Ending EndingOf(const std::function<void()>& f, std::string* reason) {
  try {
    f();
  } catch (const platform::ProgramEnd& end) {
    if (reason) *reason = end.reason;
    if (end.runtime_error) return Ending::RuntimeError(end.exit_code);
    return end.exit_code == 0 ? Ending::Stop() : Ending::StartFailure(end.exit_code);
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
      return;
    case Ending::Kind::kStartFailure:
      *out << "a start-up failure with exit code " << ending.code << " ("
           << std::strerror(ending.code) << ")";
      return;
    case Ending::Kind::kRuntimeError:
      *out << "run-time error " << ending.code << " (" << std::strerror(ending.code) << ")";
      return;
  }
}

}  // namespace kiv::testing
