// The control file kiv.cfg (mirvox.ctl as the fallback): keyword lines that
// set the BBS type, comm method, port table, status colours and time cap.
#pragma once

#include <cerrno>
#include <string>
#include <vector>

#include "doorkit/command_line.h"

namespace kiv::door {

struct ControlFileLine {
  int number;  // from 1
  std::string text;
};

// What start-up needs besides the session's fields: the BBS type switch the
// command line gave, and the lines whose first word is no keyword (for the
// start-up report: a misspelt BBSTYPE quietly means a local logon).
struct ControlFileResult {
  BbsTypeOverride bbs_type_override;
  std::vector<ControlFileLine> unmatched_lines;
  std::string file_name;        // the file that was read
  bool bbs_type_named = false;  // a BBSTYPE line was read
};

ControlFileResult ReadControlFile(const std::string& control_file_name);

// The control file's name with the /M suffix put before its extension.
std::string SuffixedFileName(const std::string& name, const std::string& suffix);

// "ERROR: " + message framed by BELs on the local screen, a 2-second pause,
// and the door ends at start-up with err as its exit code (EINVAL: a line
// that is wrong) and the message as its reason.
[[noreturn]] void ControlFileError(const std::string& message, int err = EINVAL);

}  // namespace kiv::door
