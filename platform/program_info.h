// --help and --version for the installed programs: answered on standard
// output before a program looks at its terminal, its line or any file, so a
// sysop can ask without disturbing a door directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kiv::platform {

// The package's version, set in one place: the project's CMakeLists.txt.
std::string_view PackageVersion();

// When an argument asks for the usage ("--help", "-h", or DOS's "/?") or is
// "--version" (the first such one decides), prints the usage text or
// "<program> <version>" and returns true; otherwise prints nothing and
// returns false.
bool AnswerInfoRequest(const std::vector<std::string>& args, std::string_view program,
                       std::string_view usage);

}  // namespace kiv::platform
