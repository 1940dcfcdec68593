#include "shell/session_end.h"

#include <string>

#include "common/shell_config.h"
#include "doorkit/door_output.h"
#include "doorkit/door_session.h"
#include "platform/program_end.h"
#include "shell/shell.h"
#include "shell/visit_log.h"

namespace kiv::shell {

namespace {

constexpr char kProgram[] = "kiv: ";

std::string CallerName() {
  const door::DoorConfig& config = door::Config();
  std::string name = config.UserFirstName + " " + config.UserLastName;
  return name.find_first_not_of(' ') == std::string::npos ? std::string() : name;
}

// Whether the sysop keeps kiv.log, read from kiv.dat: a failure at start-up
// may come before the shell has read it, or from a door directory without one.
bool LoggingOn() {
  common::ShellConfig config;
  return common::LoadShellConfig(Shell().StartDir + common::kConfigFileName, config) ==
             common::ConfigLoad::kLoaded &&
         config.LogUsers == 1;
}

void LogEnd(const std::string& line) {
  ShellState& state = Shell();
  if (state.VisitLogged) {
    if (state.Log.IsOpen()) state.Log.WriteLine(line);  // a failure here has nowhere to go
    return;
  }
  if (!LoggingOn()) return;
  VisitLog log;
  if (log.Open(state.StartDir + kLogFileName)) log.WriteShortVisit(CallerName(), line);
  log.Close();
}

}  // namespace

std::string EndMessage(const platform::ProgramEnd& end) {
  if (end.reason.empty()) return "";
  return kProgram + std::string(end.exit_code == 0 ? "session ended: " : "") + end.reason;
}

void ReportEnd(const platform::ProgramEnd& end) {
  if (end.reason.empty()) return;
  try {
    if (end.runtime_error) door::LocalWriteLine(end.reason);
    LogEnd((end.exit_code == 0 ? kEndedLabel : kFailedLabel) + end.reason);
  } catch (...) {
    // The end is already on its way; a second one must not replace it.
  }
  platform::SetEndMessage(EndMessage(end));
}

}  // namespace kiv::shell
