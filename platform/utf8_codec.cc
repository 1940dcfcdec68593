// Encode copies ASCII and looks every byte above it up in a table of UTF-8
// forms, built once; Decode keeps the sequence under way across calls. Both
// copy runs of ASCII in one go.
#include "platform/utf8_codec.h"

#include <array>

#include "platform/cp437.h"

namespace kiv::platform {

namespace {

bool IsAscii(char ch) { return static_cast<uint8_t>(ch) < 0x80; }
bool IsControl(uint8_t byte) { return byte < 0x20 || byte == 0x7F; }

// The end of the run of ASCII bytes that starts at `pos`.
size_t AsciiEnd(std::string_view bytes, size_t pos) {
  while (pos < bytes.size() && IsAscii(bytes[pos])) ++pos;
  return pos;
}

// Every CP437 glyph lies in the Basic Multilingual Plane: three bytes at most.
struct Utf8Form {
  std::array<char, 3> bytes;
  uint8_t size;
};

Utf8Form ToUtf8(char32_t code_point) {
  auto byte = [](char32_t bits) { return static_cast<char>(bits); };
  if (code_point < 0x80) return {{byte(code_point)}, 1};
  if (code_point < 0x800) {
    return {{byte(0xC0 | code_point >> 6), byte(0x80 | (code_point & 0x3F))}, 2};
  }
  return {{byte(0xE0 | code_point >> 12), byte(0x80 | (code_point >> 6 & 0x3F)),
           byte(0x80 | (code_point & 0x3F))},
          3};
}

// The forms of 0x80..0xFF; ASCII and the control codes are copied as they are.
std::array<Utf8Form, 128> BuildForms() {
  std::array<Utf8Form, 128> forms{};
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    forms[byte - 0x80] = ToUtf8(Cp437ToUnicode(static_cast<uint8_t>(byte)));
  }
  return forms;
}

// The smallest code point that needs a sequence of each length; anything
// below it is an overlong form.
constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};

}  // namespace

void AppendUtf8(char32_t code_point, std::string& utf8) {
  const Utf8Form form = ToUtf8(code_point);
  utf8.append(form.bytes.data(), form.size);
}

void AppendGlyph(uint8_t cp437, std::string& utf8) { AppendUtf8(Cp437ToUnicode(cp437), utf8); }

void Utf8Codec::Encode(std::string_view cp437, std::string& utf8) const {
  static const std::array<Utf8Form, 128> forms = BuildForms();
  utf8.reserve(utf8.size() + cp437.size());
  size_t pos = 0;
  while (pos < cp437.size()) {
    const size_t end = AsciiEnd(cp437, pos);
    utf8.append(cp437, pos, end - pos);
    for (pos = end; pos < cp437.size() && !IsAscii(cp437[pos]); ++pos) {
      const Utf8Form& form = forms[static_cast<uint8_t>(cp437[pos]) - 0x80];
      utf8.append(form.bytes.data(), form.size);
    }
  }
}

void Utf8Codec::Decode(std::string_view utf8, std::string& cp437) {
  size_t pos = 0;
  while (pos < utf8.size()) {
    const auto byte = static_cast<uint8_t>(utf8[pos]);
    if (missing_ == 0) {
      const size_t end = AsciiEnd(utf8, pos);
      cp437.append(utf8, pos, end - pos);
      if (end < utf8.size()) Lead(static_cast<uint8_t>(utf8[end]), cp437);
      pos = end + 1;
    } else if ((byte & 0xC0) != 0x80) {
      cp437.push_back('?');  // cut short; this byte starts afresh
      missing_ = 0;
    } else {
      code_point_ = code_point_ << 6 | (byte & 0x3F);
      if (--missing_ == 0) cp437.push_back(Finish());
      ++pos;
    }
  }
}

// The first byte of a sequence. The length comes from its leading one bits;
// a continuation byte here is stray, and 0xF8..0xFF never start one.
void Utf8Codec::Lead(uint8_t byte, std::string& cp437) {
  if (byte < 0xC0 || byte >= 0xF8) {
    cp437.push_back('?');
    return;
  }
  length_ = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
  missing_ = length_ - 1;
  code_point_ = byte & (0x7F >> length_);
}

// The CP437 byte for a complete sequence. Surrogates and code points past
// U+10FFFF need no test of their own: no CP437 byte has them, so the lookup
// gives '?'. A glyph that pictures a control code gives '?' too, not the
// code: typing a smiley must not send Ctrl-A.
char Utf8Codec::Finish() const {
  if (code_point_ < kShortest[length_]) return '?';
  const uint8_t byte = UnicodeToCp437(code_point_);
  return IsControl(byte) ? '?' : static_cast<char>(byte);
}

}  // namespace kiv::platform
