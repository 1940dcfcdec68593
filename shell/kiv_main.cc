// kiv: the door program. The BBS starts it for one caller; it ends when the
// caller types EXIT, the time is up, the carrier drops or the sysop ejects
// the caller.
#include <cstdio>
#include <string>
#include <vector>

#include "doorkit/command_line.h"
#include "doorkit/door_output.h"
#include "doorkit/door_session.h"
#include "platform/console.h"
#include "platform/line.h"
#include "platform/program_end.h"
#include "shell/shell.h"

namespace {

int runtime_error = 0;

// The last exit handler: gives the sysop's terminal and the caller's line
// back as they were.
void RestoreTerminal() {
  kiv::door::LocalConsole().Draw();
  kiv::door::LocalConsole().Restore();
  kiv::platform::RestoreLines();
}

void ReportRuntimeError(int err) {
  runtime_error = err;
  kiv::door::LocalWriteLine(kiv::platform::RuntimeErrorText(err));
}

}  // namespace

int main(int argc, char** argv) {
  kiv::door::SetCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  kiv::platform::InstallSignalHandlers();
  kiv::platform::SetExitHandler(RestoreTerminal);

  int code = kiv::platform::RunProgram(kiv::shell::RunShell, ReportRuntimeError);
  // The local screen is gone with the terminal restored; say it once more.
  if (runtime_error != 0)
    std::fprintf(stderr, "%s\n", kiv::platform::RuntimeErrorText(runtime_error).c_str());
  return code;
}
