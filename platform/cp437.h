// Code page 437 as Unicode: the glyph a PC text screen shows for each byte,
// the pictures of 0x01..0x1F and 0x7F included.
#pragma once

#include <cstdint>

namespace kiv::platform {

char32_t Cp437ToUnicode(uint8_t ch);
// The byte whose glyph is the given code point; '?' when none has it.
uint8_t UnicodeToCp437(char32_t code_point);

}  // namespace kiv::platform
