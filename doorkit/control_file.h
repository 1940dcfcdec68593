// The control file kiv.cfg (mirvox.ctl as the fallback): keyword lines that
// set the BBS type, comm method, port table, status colours and time cap.
#pragma once

#include <string>

namespace kiv::door {

void ReadControlFile(const std::string& control_file_name);

// The control file's name with the /M suffix put before its extension.
std::string SuffixedFileName(const std::string& name, const std::string& suffix);

// "ERROR: " + message framed by BELs on the local screen, a 2-second pause,
// and an orderly stop.
[[noreturn]] void ControlFileError(const std::string& message);

}  // namespace kiv::door
