// Colour-coded text: a grave accent followed by one code character sets a
// colour or clears the screen; every other character is shown as it is. This
// is kiv's interpreter, which writes through the door kit to the local screen
// and the caller at once. Colour changes persist after a call (they are the
// door kit's current colours).
#pragma once

#include <optional>
#include <string_view>

namespace kiv::shell {

constexpr char kColorMark = '`';

// The sixteen plain colour codes that both interpreters share:
// ^ 0, 1..9, 0 10, ! 11, @ 12, # 13, $ 14, % 15.
std::optional<int> PlainColorOfCode(char code);

void WriteColorCoded(std::string_view text);
// The same, then a line end on both sides (an empty text gives just the line end).
void WriteColorCodedLine(std::string_view text);

}  // namespace kiv::shell
