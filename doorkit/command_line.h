// The switches of kiv's command line.
#pragma once

#include <string>
#include <vector>

namespace kiv::door {

// The program's parameters (argv[1..]); set by main, read by the kit.
void SetCommandLine(std::vector<std::string> parameters);
const std::vector<std::string>& CommandLineParameters();

enum class BbsTypeOverride { kNone, kLocalLogon, kTestUser };

// Applies the switches in order to the session; returns the pending
// override of BbsType (/L, /F, /H), applied after the control file is read.
BbsTypeOverride ApplyCommandLineSwitches();

}  // namespace kiv::door
