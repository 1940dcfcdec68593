// What the caller's terminal can show, as the drop file reports it (or the
// RIP query finds). The numbers matter: a DORINFO file gives its graphics as
// a number that is counted up to these, and a number that names none of them
// acts as plain text does.
#pragma once

#include <cstdint>

namespace kiv::door {

enum class GraphicsMode : uint8_t {
  kUnknown = 0,      // no drop file read yet
  kPlainText = 1,    // ASCII only
  kLineDrawing = 2,  // the IBM box characters, no colour sequences
  kAnsi = 3,         // ANSI colours and cursor moves
  kRip = 5,          // RIPscrip graphics
};

}  // namespace kiv::door
