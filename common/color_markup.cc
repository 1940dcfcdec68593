#include "common/color_markup.h"

#include <array>

namespace kiv::common {

namespace {

struct PlainCode {
  char code;
  int color;
};

// clang-format off
constexpr std::array<PlainCode, 16> kPlainCodes{{
    {'^', 0}, {'1', 1}, {'2', 2}, {'3', 3}, {'4', 4}, {'5', 5}, {'6', 6}, {'7', 7},
    {'8', 8}, {'9', 9}, {'0', 10}, {'!', 11}, {'@', 12}, {'#', 13}, {'$', 14}, {'%', 15},
}};
// clang-format on

}  // namespace

std::optional<int> PlainColorOfCode(char code) {
  for (const PlainCode& entry : kPlainCodes) {
    if (entry.code == code) return entry.color;
  }
  return std::nullopt;
}

}  // namespace kiv::common
