#include "common/local_color_codes.h"

#include <cstdint>
#include <optional>

#include "common/color_markup.h"
#include "platform/console.h"
#include "platform/screen.h"

namespace kiv::common {

namespace {

// A local colour number is 0..15, plus 128 for blinking.
constexpr int kLocalBlink = 128;

void SetTextColor(platform::Screen& screen, int color) {
  uint8_t background = screen.attribute() & 0x70;
  uint8_t blink = (color & kLocalBlink) ? platform::kBlinkBit : 0;
  screen.SetAttribute(static_cast<uint8_t>(background | (color & 0x0F) | blink));
}

void SetBackground(platform::Screen& screen, int color) {
  uint8_t keep = screen.attribute() & static_cast<uint8_t>(~0x70);
  screen.SetAttribute(static_cast<uint8_t>(keep | ((color & 0x07) << 4)));
}

std::optional<int> LocalBackgroundOfCode(char code) {
  if (code >= '0' && code <= '9') return code - '0';
  if (code == '!') return 10;
  return std::nullopt;
}

// Acts on the code at text[i] (just after the grave accent); returns the index
// of the last character consumed.
size_t ApplyLocalCode(platform::Screen& screen, std::string_view text, size_t i) {
  char code = text[i];
  if (std::optional<int> color = PlainColorOfCode(code)) {
    SetTextColor(screen, *color);
    return i;
  }
  bool has_next = i + 1 < text.size();
  switch (code) {
    case 'b':
      if (!has_next) return i;
      if (std::optional<int> color = PlainColorOfCode(text[i + 1])) {
        SetTextColor(screen, *color + kLocalBlink);
      }
      return i + 1;
    case 'r':
      if (!has_next) return i;
      if (std::optional<int> background = LocalBackgroundOfCode(text[i + 1])) {
        SetBackground(screen, *background);
      }
      return i + 1;
    case 'c':
      screen.ClearWindow();
      screen.NewLine();
      screen.NewLine();
      return i;
    default:
      return i;
  }
}

}  // namespace

void WriteLocalColorCoded(platform::Console& console, std::string_view text) {
  platform::Screen& screen = console.screen();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != kColorMark) {
      screen.Write(text.substr(i, 1));
    } else if (i + 1 < text.size()) {
      i = ApplyLocalCode(screen, text, i + 1);
    }
  }
}

void WriteLocalColorCodedLine(platform::Console& console, std::string_view text) {
  WriteLocalColorCoded(console, text);
  console.screen().NewLine();
}

}  // namespace kiv::common
