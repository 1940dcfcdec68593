// Code page 437 text on a line to a terminal that speaks UTF-8. The door
// writes and reads CP437 bytes; the caller's terminal shows each byte's glyph
// and sends UTF-8 back. Control codes cross unchanged both ways, so ESC
// sequences, CR, LF, BEL and BS keep their meaning.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kiv::platform {

// Appends one code point of the Basic Multilingual Plane (every CP437
// glyph's) as UTF-8.
void AppendUtf8(char32_t code_point, std::string& utf8);

// Appends the glyph a PC screen shows for one CP437 byte, the pictures of the
// control codes included, for drawing cells rather than sending text.
void AppendGlyph(uint8_t cp437, std::string& utf8);

class Utf8Codec {
 public:
  // Appends CP437 text as UTF-8: ASCII, the control codes below 0x20 and
  // 0x7F as they are, every byte from 0x80 as its glyph (0xC4 as U+2500).
  void Encode(std::string_view cp437, std::string& utf8) const;

  // Appends the caller's UTF-8 as CP437; a sequence cut between two calls is
  // joined. A character with no CP437 byte, the picture of a control code
  // and each malformed sequence (a stray continuation byte, an overlong form,
  // a surrogate, a code point past U+10FFFF, a sequence cut short by the next
  // lead byte, a byte from 0xF8 up) become one '?'; the byte that cut a
  // sequence short is decoded afresh.
  void Decode(std::string_view utf8, std::string& cp437);

 private:
  void Lead(uint8_t byte, std::string& cp437);
  char Finish() const;

  char32_t code_point_ = 0;  // of the sequence under way
  uint8_t length_ = 0;       // its length in bytes
  uint8_t missing_ = 0;      // continuation bytes still to come
};

}  // namespace kiv::platform
