// The caller's help: "?" shows a fixed summary of the commands, HELP topic a
// section of the sysop's help.txt in the start directory. A topic begins with
// a header line "@#" + name (nothing else on the line) and runs up to the next
// line that begins with "@" or whose second character is "#".
#pragma once

#include <string>

namespace kiv::shell {

constexpr char kHelpFileName[] = "help.txt";

// The one-screen summary, headed by the banner's title line.
void ShowCommandSummary();
// The section of help.txt whose header names topic (in capitals), without paging.
void ShowHelpTopic(const std::string& topic);

}  // namespace kiv::shell
