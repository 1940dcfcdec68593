#include "shell/dispatcher.h"

#include <array>
#include <string_view>

#include "shell/color_codes.h"
#include "shell/text_helpers.h"

namespace kiv::shell {

namespace {

struct CommandWords {
  const std::string& line;
  std::string w1, w2, w3;
};

// A rule matches when its word (if any) equals W1 and its test (if any) holds.
struct DispatchRule {
  const char* word;
  bool (*test)(const CommandWords&);
  void (*action)(const CommandWords&);
};

bool IsUnknownCommand(const CommandWords& words) { return !words.w1.empty() && words.w1 != "EXIT"; }

void BadCommand(const CommandWords&) { WriteColorCodedLine("`@Bad command or filename`7"); }

// In order; an empty line and EXIT match nothing and do nothing.
constexpr std::array<DispatchRule, 1> kRules{{
    {nullptr, IsUnknownCommand, BadCommand},
}};

bool Matches(const DispatchRule& rule, const CommandWords& words) {
  if (rule.word && words.w1 != rule.word) return false;
  return !rule.test || rule.test(words);
}

}  // namespace

void DispatchCommand(const std::string& line) {
  CommandWords words{line, GetWord(line, 1), GetWord(line, 2), GetWord(line, 3)};
  for (const DispatchRule& rule : kRules) {
    if (Matches(rule, words)) {
      rule.action(words);
      return;
    }
  }
}

}  // namespace kiv::shell
