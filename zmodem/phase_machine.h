// The data phases of the sender and the receiver are state machines with one
// small function per state: each does what its state waits for and answers
// where to go next. A phase is its enum of states, ending in kDone, and a
// table of those functions in the enum's order.
#pragma once

#include <array>
#include <cstddef>

namespace kiv::zmodem {

// Where a state goes next; with State::kDone, how the phase ended.
template <typename State, typename Result>
struct Transition {
  State next;
  Result result{};
};

template <typename Phase, typename State, typename Result>
using StateFunction = Transition<State, Result> (*)(Phase&);

// Runs the phase from `at` until a state answers State::kDone.
template <typename Phase, typename State, typename Result, size_t N>
Result RunPhase(Phase& phase, Transition<State, Result> at,
                const std::array<StateFunction<Phase, State, Result>, N>& states) {
  static_assert(N == static_cast<size_t>(State::kDone), "one function per state but kDone");
  while (at.next != State::kDone) at = states[static_cast<size_t>(at.next)](phase);
  return at.result;
}

}  // namespace kiv::zmodem
