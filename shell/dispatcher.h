// Carrying out one cleaned command line at the prompt: the commands are found
// by their first word in an ordered table; the first rule that matches decides.
#pragma once

#include <string>

namespace kiv::shell {

void DispatchCommand(const std::string& line);

}  // namespace kiv::shell
