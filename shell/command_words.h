// The words of a command line. Blanks separate words; a double quote opens or
// closes a quoted part of a word, whose blanks belong to the word, so that a
// name holding blanks is typed as one word: DEL "MY FILE.TXT". The quotes are
// not part of the word, and a quote left open runs to the end of the line.
// "*" and "?" in a quoted part stay as typed, so DIR matches them as wildcards.
// A line without quotes splits at every run of blanks, and only the blank
// separates (a tab is a letter).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kiv::shell {

// Every word in order; "" typed as a word is an empty word, and counts.
std::vector<std::string> SplitCommandLine(std::string_view line);
// The n-th (1-based) word; empty when there is none.
std::string CommandWord(std::string_view line, int n);

}  // namespace kiv::shell
