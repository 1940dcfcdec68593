// Text fields as the kit reads them (command line, control file, drop files).
// Numbers: leading blanks skipped, an optional sign, then decimal digits or "$"
// and hexadecimal digits, up to the end of the text or the blanks and tabs
// that trail it; anything else gives 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kiv::door {

// Overflow wraps around as 32-bit arithmetic does.
int32_t NumberValue(std::string_view text);

}  // namespace kiv::door
