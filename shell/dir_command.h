// DIR: the listing of the current directory, long or wide, with paging and
// the totals.
#pragma once

#include <string>

namespace kiv::shell {

// The whole cleaned command line (DIR [/P] [/W] [filespec]).
void DirCommand(const std::string& line);

}  // namespace kiv::shell
