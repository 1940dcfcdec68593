// Who the caller is: the BBS's drop file, the local logon or the test user.
#pragma once

#include <string>
#include <string_view>

namespace kiv::door {

// Reads what the BBS type names, removes control bytes from the names and
// upper-cases them, and caps TimeLeft at MaxTime.
void ReadDropFile();
void LocalLogon();
void TestUserLogon();

// A reader's failure to open the drop file at path, errno telling why:
// "ERROR: " + message in blinking bright white on black, framed by two BELs on
// each side, on the local screen; a 2-second pause, and the door ends at
// start-up with errno as its exit code and a reason that names the file.
[[noreturn]] void DropFileError(const std::string& message, const std::string& path);

// The name split rule: the characters before the first blank are the first
// name; after it every non-blank character is appended to the last name, so
// the words after the first run together. With nul_is_blank (fixed fields) a
// NUL counts as a blank.
void SplitName(std::string_view name, std::string& first, std::string& last,
               bool nul_is_blank = false);

}  // namespace kiv::door
