// A folder that only this process's user can change: nobody else can put a
// file of their own in it or swap one that is there. The monitor's sockets
// live in such a folder, since whoever could replace a node's socket would
// be shown the sysop's keys.
#pragma once

#include <string>

namespace kiv::platform {

// Empty when dir is a directory (not a symbolic link) owned by this
// process's user, with no write permission for its group or others;
// otherwise why not, for the sysop ("/srv/run may be written by its group
// and others (mode 0777)").
std::string PrivateFolderFault(const std::string& dir);

}  // namespace kiv::platform
