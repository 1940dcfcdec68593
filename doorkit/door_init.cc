#include "doorkit/door_init.h"

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "doorkit/comm.h"
#include "doorkit/control_file.h"
#include "doorkit/door_monitor.h"
#include "doorkit/door_output.h"
#include "doorkit/door_session.h"
#include "doorkit/drop_file.h"
#include "doorkit/environment.h"
#include "doorkit/status_line.h"
#include "platform/ascii_case.h"
#include "platform/console.h"
#include "platform/line.h"
#include "platform/program_end.h"

namespace kiv::door {

namespace {

enum class Attached { kNone, kLocal, kRemote };
Attached attached = Attached::kNone;
// Why the local session's terminal could not be had; empty when it was.
std::string local_terminal_trouble;

constexpr size_t kMaxControlFileName = 255;
// Long enough for the caller to read why the door closes.
constexpr int kNoNamePauseMs = 3000;

void ClearWholeScreen() {
  platform::Screen& screen = LocalConsole().screen();
  screen.SetWindow(1, 1, platform::kScreenColumns, platform::kScreenRows);
  screen.ClearWindow();
}

// The BBS hands a caller's line over to a FOSSIL door; only the sysop, with
// /L, may turn that into a session at the local keyboard.
bool LocalLogonRefused(const ControlFileResult& control) {
  const DoorConfig& s = Config();
  return IsFossil(s.Comm) && s.BbsType == BbsType::kLocal &&
         control.bbs_type_override != BbsType::kLocal;
}

std::vector<std::string> UnmatchedLineWarnings(const ControlFileResult& control) {
  std::vector<std::string> warnings;
  for (const ControlFileLine& line : control.unmatched_lines) {
    warnings.push_back("Control file line " + std::to_string(line.number) +
                       " names no keyword: " + line.text);
  }
  return warnings;
}

// BBSTYPE LOCAL is named as such: it is the sample kiv.cfg's first line, and
// a sysop who adds a BBS's block below it may have forgotten to delete it.
[[noreturn]] void RefuseLocalLogon(const ControlFileResult& control) {
  const std::string named =
      control.bbs_type_named ? "FOSSIL and BBSTYPE LOCAL" : "FOSSIL but no BBSTYPE";
  const std::string message = control.file_name + " names " + named +
                              ": the caller's name must come from a drop file, which BBSTYPE "
                              "names (/L starts a local logon)";
  AttachSysopConsole(false);
  for (const std::string& warning : UnmatchedLineWarnings(control)) LocalWriteLine(warning);
  ControlFileError(message);
}

// Names are stored and shown; a name of nothing but blanks would make every
// such caller one account.
bool HasUsableName() {
  const DoorConfig& s = Config();
  return (s.UserFirstName + s.UserLastName).find_first_not_of(' ') != std::string::npos;
}

[[noreturn]] void NoUsableName() {
  DoorWriteLine("");
  DoorWriteLine("No caller name came from the BBS; the session ends.");
  DoorDelay(kNoNamePauseMs);
  FailAtStart(EINVAL, "no caller name came from the BBS's drop file");
}

[[noreturn]] void CommNotReady() {
  const DoorConfig& s = Config();
  const CommTrouble trouble = CommOpenTrouble();
  LocalWriteLine("");
  if (IsFossil(s.Comm)) {
    LocalWriteLine("Fossil was not initialized properly! You should change to INTERNAL");
    LocalWriteLine("communications routines.");
  } else if (s.Comm == CommMethod::kDigi) {
    LocalWriteLine("DigiDriver was not initialized properly!");
  }
  LocalWriteLine(trouble.text);
  DoorDelay(3000);
  FailAtStart(trouble.err, trouble.text);
}

// A local session is the sysop at the terminal kiv runs in; without one
// nobody could type, and the session would only wait out its inactivity.
void RequireLocalTerminal(bool local_session) {
  if (!local_session || local_terminal_trouble.empty()) return;
  FailAtStart(ENOTTY, "the local session needs a terminal (" + local_terminal_trouble + ")");
}

}  // namespace

void AttachSysopConsole(bool local_session) {
  if (ConsoleSubstituted()) return;
  Attached wanted = local_session ? Attached::kLocal : Attached::kRemote;
  if (attached == wanted) return;
  attached = wanted;
  // A caller served over the inherited handle must never see the sysop's
  // screen, so that handle is what the sysop's terminal is compared with.
  const platform::Line* caller_line =
      !local_session && IsFossil(Config().Comm) ? &platform::InheritedLine() : nullptr;
  // The old front ends before the new one is set up: curses keeps one terminal
  // state per process, and ending the old front afterwards would undo the new
  // screen and leave the terminal's modes as the old front found them.
  LocalConsole().SetFront(nullptr);
  local_terminal_trouble.clear();
  LocalConsole().SetFront(
      WithMonitor(platform::OpenSysopFront(local_session, caller_line, &local_terminal_trouble)));
}

void DoorInit(const std::string& control_file_name) {
  DoorConfig& config = WritableConfig();
  DoorState& state = State();
  const std::string control_file = control_file_name.substr(0, kMaxControlFileName);

  std::string driver_id;
  state.HelpLineShown = state.InChat = false;
  state.IdlePollCount = 0;
  ClearWholeScreen();

  config.Node = 1;
  config.NodeFromCommandLine = false;
  config.StatusForeground = 7;
  config.StatusBackground = 1;
  config.LocalRip = false;
  config.ComPort = 0;
  state.StackedInput.clear();
  state.PortOpen = false;

  state.PreviousExitHandler = platform::SetExitHandler(DoorExitHandler);
  state.StatusRedraw = true;

  const ControlFileResult control = ReadControlFile(control_file);
  if (LocalLogonRefused(control)) RefuseLocalLogon(control);
  // The line of /D or /S is in place before the sysop's terminal is chosen,
  // which must not be the caller's line.
  if (IsFossil(config.Comm) && !IsLocalLogon(config.BbsType)) TakeCallerLine();
  AttachSysopConsole(IsLocalLogon(config.BbsType));
  RequireLocalTerminal(IsLocalLogon(config.BbsType));

  ClearWholeScreen();
  LocalConsole().screen().SetWindow(1, 1, platform::kScreenColumns, platform::kScreenRows - 1);
  LocalSetForeground(7);
  LocalSetBackground(0);
  config.NormalForeground = 7;
  config.NormalBackground = 0;

  state.StartMs = ReadMilliseconds();
  NoteActivity();

  ReadDropFile();
  // A FOSSIL door always has the caller's line, whatever the drop file says
  // (a BBS writes "local" for a call from its own console, which is then
  // that line).
  if (IsFossil(config.Comm) && !IsLocalLogon(config.BbsType)) config.LocalMode = false;
  AttachSysopConsole(config.LocalMode);
  RequireLocalTerminal(config.LocalMode);
  std::vector<std::string> warnings = UnmatchedLineWarnings(control);
  if (std::optional<std::string> trouble = StartMonitor()) warnings.push_back(*trouble);

  if (!config.LocalMode) {
    if (IsFossil(config.Comm)) TakeCallerLine();  // the drop file may name the descriptor
    DoorPortReopen();
    if (!state.CommReady) CommNotReady();
    // Described once open: the line says then whether it speaks telnet.
    driver_id = CommDriverDescription(config.Comm, config.ComPort);
  }
  if (!HasUsableName()) NoUsableName();

  if (config.LocalRip && config.LocalMode) config.GraphicsMode = GraphicsMode::kRip;
  if (config.GraphicsMode != GraphicsMode::kRip && DetectRip())
    config.GraphicsMode = GraphicsMode::kRip;

  state.RemoteForeground = config.NormalForeground;
  state.RemoteBackground = config.NormalBackground;
  if (config.GraphicsMode == GraphicsMode::kAnsi) {
    DoorSetForeground(config.StatusForeground);
    DoorSetBackground(config.StatusBackground);
  }
  state.TimeAdjust = 0;
  // ReadDropFile has upper-cased the names already; a session set up by any
  // other road still meets the invariant.
  for (std::string* name : {&config.UserFirstName, &config.UserLastName})
    *name = platform::UpperCase(*name);

  ReportEnvironment(driver_id, warnings);
}

void DoorExitHandler() {
  const DoorConfig& config = Config();
  DoorState& state = State();
  if (!config.LocalMode) {
    CommShutdown();
    state.PortOpen = false;
  }
  ShowCursor();
  EndMonitor();
  platform::SetExitHandler(state.PreviousExitHandler);
}

}  // namespace kiv::door
