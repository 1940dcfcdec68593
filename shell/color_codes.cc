#include "shell/color_codes.h"

#include <array>
#include <optional>

#include "common/color_markup.h"
#include "doorkit/door_output.h"

namespace kiv::shell {

namespace {

using common::kColorMark;
using common::PlainColorOfCode;

// What a code character does in kiv beyond the plain colours.
enum class Effect { kForeground, kClearScreen, kBackgroundFromNext };

struct SpecialCode {
  char code;
  Effect effect;
  int color;
};

constexpr std::array<SpecialCode, 4> kSpecialCodes{{
    {'b', Effect::kForeground, 20},  // blinking red
    {'y', Effect::kForeground, 30},  // blinking yellow
    {'c', Effect::kClearScreen, 0},
    {'r', Effect::kBackgroundFromNext, 0},
}};

const SpecialCode* FindSpecialCode(char code) {
  for (const SpecialCode& entry : kSpecialCodes) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

// Acts on the code at text[i] (just after the grave accent); returns the index
// of the last character consumed.
size_t ApplyCode(std::string_view text, size_t i) {
  char code = text[i];
  if (std::optional<int> color = PlainColorOfCode(code)) {
    door::DoorSetForeground(*color);
    return i;
  }
  const SpecialCode* special = FindSpecialCode(code);
  if (!special) return i;
  switch (special->effect) {
    case Effect::kForeground:
      door::DoorSetForeground(special->color);
      return i;
    case Effect::kClearScreen:
      door::DoorClearScreen();
      return i;
    case Effect::kBackgroundFromNext:
      if (i + 1 >= text.size()) return i;
      // 0..8 pass to the door kit, which ignores 8; any other character is consumed.
      if (text[i + 1] >= '0' && text[i + 1] <= '8') door::DoorSetBackground(text[i + 1] - '0');
      return i + 1;
  }
  return i;
}

}  // namespace

void WriteColorCoded(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != kColorMark) {
      door::DoorWrite(text.substr(i, 1));
    } else if (i + 1 < text.size()) {
      i = ApplyCode(text, i + 1);
    }
  }
}

void WriteColorCodedLine(std::string_view text) {
  WriteColorCoded(text);
  door::DoorWriteLine("");
}

}  // namespace kiv::shell
