#include "platform/control_line.h"

#include "platform/ascii_case.h"

namespace kiv::platform {

namespace {

// Blanks and tabs separate words: sysops' editors put tabs between a keyword
// and its value.
constexpr std::string_view kSpace = " \t";

bool IsComment(std::string_view line) {
  return (!line.empty() && line[0] == ';') || (line.size() > 1 && line[1] == ';');
}

// The next word at or after pos; pos moves past it.
std::string_view NextWord(std::string_view line, size_t& pos) {
  size_t start = line.find_first_not_of(kSpace, pos);
  if (start == std::string_view::npos) {
    pos = line.size();
    return {};
  }
  size_t end = line.find_first_of(kSpace, start);
  if (end == std::string_view::npos) end = line.size();
  pos = end;
  return line.substr(start, end - start);
}

std::string UpperWord(std::string_view word) { return UpperCase(word.substr(0, kMaxControlWord)); }

}  // namespace

bool IsIgnoredControlLine(std::string_view line) {
  return line.empty() || IsComment(line) || line.find_first_not_of(kSpace) == std::string_view::npos;
}

ControlLine SplitControlLine(std::string_view line) {
  ControlLine parts;
  size_t pos = 0;
  parts.keyword = UpperWord(NextWord(line, pos));

  size_t rest_start = line.find_first_not_of(kSpace, pos);
  if (rest_start != std::string_view::npos) {
    std::string_view rest = line.substr(rest_start);
    rest = rest.substr(0, rest.find_last_not_of(kSpace) + 1);
    parts.rest = std::string(rest.substr(0, kMaxControlWord));
  }

  parts.value = UpperWord(NextWord(line, pos));
  return parts;
}

}  // namespace kiv::platform
