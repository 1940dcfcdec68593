// One line of the door's control file, split as the door reads it: the first
// word is the keyword, the next its value (both upper-cased), and the text
// after the keyword its "rest" (case kept). kiv applies the lines; kivmon
// reads the one that names the monitor's folder.
#pragma once

#include <string>
#include <string_view>

namespace kiv::platform {

// Words, values and rests are cut to this many characters.
constexpr size_t kMaxControlWord = 80;
// What an editor may put in front of a file saved as UTF-8.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

struct ControlLine {
  std::string keyword;  // upper case
  std::string value;    // upper case, empty when missing
  std::string rest;     // case kept
};

// An empty or blank line, or a comment (';' as its first or second character).
bool IsIgnoredControlLine(std::string_view line);
ControlLine SplitControlLine(std::string_view line);

}  // namespace kiv::platform
