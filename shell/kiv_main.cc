// kiv: the door program. The BBS starts it for one caller; it ends when the
// caller types EXIT, the time is up, the carrier drops or the sysop ejects
// the caller.
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "doorkit/command_line.h"
#include "doorkit/door_session.h"
#include "platform/console.h"
#include "platform/line.h"
#include "platform/program_end.h"
#include "platform/program_info.h"
#include "shell/shell.h"

namespace {

// A command line the door cannot start with, as programs' usage errors are.
constexpr int kUsageExit = 2;

constexpr char kUsage[] =
    "usage: kiv [/switch ...]\n"
    "The BBS door KIV, started by the BBS in the door directory (kiv.cfg, kiv.dat).\n"
    "  /B<bps>    locked speed              /L          local logon\n"
    "  /C<n>      COM port                  /M<xx>      control file kiv<xx>.cfg\n"
    "  /D<n>      the caller's descriptor   /N<n>       node number, 1 to 65535\n"
    "  /F, /H     the built-in test user    /P<dir>     drop file directory\n"
    "  /R         RIPscrip locally          /S[host:]port  connect to the caller's line\n"
    "  /U         a UTF-8 caller            /V          no text on the local screen\n"
    "  /W         network time slicing\n"
    "  --help, -h, /?  this text            --version   the version\n"
    "See kiv(1) and kiv.cfg(5).\n";

// The last exit handler: gives the sysop's terminal and the caller's line
// back as they were.
void RestoreTerminal() {
  kiv::door::LocalConsole().Draw();
  kiv::door::LocalConsole().Restore();
  kiv::platform::RestoreLines();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (kiv::platform::AnswerInfoRequest(args, "kiv", kUsage)) return 0;
  kiv::door::SetCommandLine(std::move(args));
  // Refused before a terminal, a line or a file is touched, as a usage error.
  if (std::optional<std::string> fault = kiv::door::CommandLineFault()) {
    std::fprintf(stderr, "kiv: %s\n%s", fault->c_str(), kUsage);
    return kUsageExit;
  }
  kiv::platform::InstallSignalHandlers();
  kiv::platform::SetExitHandler(RestoreTerminal);

  // The shell reports every end; RunProgram writes its message to standard
  // error once the terminal is given back.
  return kiv::platform::RunProgram(kiv::shell::RunShell);
}
