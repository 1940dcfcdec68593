// kivcfg's colour-code interpreter: the same markup as kiv's, written on the
// local console's screen only. Its table differs from kiv's in four codes:
// "b" takes the next code character and makes that colour blink, "y" does
// nothing, "c" clears the screen and writes two empty lines, and "r" accepts
// the backgrounds 0..9 and ! (10), of which the screen keeps the low three bits.
#pragma once

#include <string_view>

namespace kiv::platform {
class Console;
}

namespace kiv::common {

void WriteLocalColorCoded(platform::Console& console, std::string_view text);
void WriteLocalColorCodedLine(platform::Console& console, std::string_view text);

}  // namespace kiv::common
