#include "zmodem/zmodem_state.h"

namespace kiv::zmodem {

namespace {

ZmodemState state;

}  // namespace

ZmodemState& Zm() { return state; }

void ResetZmodemState() { state = ZmodemState{}; }

}  // namespace kiv::zmodem
