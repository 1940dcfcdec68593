#include "shell/command_words.h"

namespace kiv::shell {

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> words;
  bool in_word = false;
  bool quoted = false;
  for (char c : line) {
    if (c == ' ' && !quoted) {
      in_word = false;
      continue;
    }
    if (!in_word) words.emplace_back();
    in_word = true;
    if (c == '"') {
      quoted = !quoted;
    } else {
      words.back() += c;
    }
  }
  return words;
}

std::string CommandWord(std::string_view line, int n) {
  const std::vector<std::string> words = SplitCommandLine(line);
  if (n < 1 || static_cast<size_t>(n) > words.size()) return "";
  return words[static_cast<size_t>(n) - 1];
}

}  // namespace kiv::shell
