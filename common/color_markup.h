// The markup that kiv's and kivcfg's colour-code interpreters share: a grave
// accent followed by one code character, and the sixteen plain colour codes.
#pragma once

#include <optional>

namespace kiv::common {

constexpr char kColorMark = '`';

// The colour of a plain code: ^ 0, 1..9, 0 10, ! 11, @ 12, # 13, $ 14, % 15.
std::optional<int> PlainColorOfCode(char code);

}  // namespace kiv::common
