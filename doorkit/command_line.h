// The switches of kiv's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "doorkit/bbs_type.h"

namespace kiv::door {

// The program's parameters (argv[1..]); set by main, read by the kit.
void SetCommandLine(std::vector<std::string> parameters);
const std::vector<std::string>& CommandLineParameters();

// The BBS type that /L or /F (/H) asks for, if any: it is applied after the
// control file is read, so it wins over BBSTYPE.
using BbsTypeOverride = std::optional<BbsType>;

// Why the command line cannot start a session, or nothing: a parameter that
// begins with "/" or "-" and names no switch ("unknown switch --verbose"), or
// a node outside 1..kMaxNode. Other parameters (a local logon's node number)
// are no switches. Asked before anything is set up.
std::optional<std::string> CommandLineFault();

// Applies the switches in order to the session; returns the pending override
// of the last of /L, /F and /H. A command line CommandLineFault refuses is
// never applied. /D<n> names the caller's descriptor (a value that is not a
// number 0 or more ends the door at once), /S<port> or /S<host>:<port> the
// address to connect back to (host 127.0.0.1 by default); /P<dir> and /S keep
// their case, since they name a folder and a host.
BbsTypeOverride ApplyCommandLineSwitches();

}  // namespace kiv::door
