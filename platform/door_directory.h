// What makes a folder a door directory: a file that kiv reads or keeps there.
// kivmon and kivcfg look before they work in a folder, so that a sysop in the
// wrong directory is told so rather than shown an empty list or handed a new
// kiv.dat.
#pragma once

#include <string_view>

namespace kiv::platform {

// The door's files, as a sysop reads them in a message.
constexpr std::string_view kDoorFilesText = "kiv.cfg, mirvox.ctl, kiv.dat or kivuser.dat";

// True when dir holds one of the door's files (in any case). False with
// errno when dir cannot be read (ENOENT: there is no such folder), false with
// errno 0 when it holds none of them.
bool IsDoorDirectory(std::string_view dir);

}  // namespace kiv::platform
