// Colour-coded text: a grave accent followed by one code character sets a
// colour or clears the screen; every other character is shown as it is. This
// is kiv's interpreter, which writes through the door kit to the local screen
// and the caller at once. Colour changes persist after a call (they are the
// door kit's current colours).
#pragma once

#include <string_view>

namespace kiv::shell {

void WriteColorCoded(std::string_view text);
// The same, then a line end on both sides (an empty text gives just the line end).
void WriteColorCodedLine(std::string_view text);

}  // namespace kiv::shell
