#include "doorkit/number_text.h"

namespace kiv::door {

namespace {

// The value of a digit in the given base, or -1.
int DigitValue(char ch, int base) {
  int value = -1;
  if (ch >= '0' && ch <= '9') {
    value = ch - '0';
  } else if (ch >= 'A' && ch <= 'F') {
    value = ch - 'A' + 10;
  } else if (ch >= 'a' && ch <= 'f') {
    value = ch - 'a' + 10;
  }
  return value < base ? value : -1;
}

// Blanks and tabs after a number are padding that BBS packages and editors
// leave behind ("60 ", "COM1: ", "30<TAB>"), not part of it.
bool IsTrailingSpace(char ch) { return ch == ' ' || ch == '\t'; }

}  // namespace

int32_t NumberValue(std::string_view text) {
  while (!text.empty() && IsTrailingSpace(text.back())) text.remove_suffix(1);
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  if (i == text.size()) return 0;  // no digits at all

  // Unsigned arithmetic wraps as 32-bit registers do.
  uint32_t value = 0;
  for (; i < text.size(); ++i) {
    int digit = DigitValue(text[i], base);
    if (digit < 0) return 0;
    value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
  }
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

}  // namespace kiv::door
