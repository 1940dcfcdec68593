// Making the directories along a path and entering the last one.
#pragma once

#include <string_view>

namespace kiv::shell {

// Enters each directory along path, creating the ones that are missing, and
// leaves the process inside the last one. A path that begins with a separator
// is absolute; a leading drive "X:" is dropped (there is one file system);
// anything else is taken below the current directory. Failures along the way
// are not reported on the spot: the result is false (with errno from the last
// failing call) when the process did not end inside the last directory.
bool MakeDirPath(std::string_view path);

}  // namespace kiv::shell
