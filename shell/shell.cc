#include "shell/shell.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "common/text_helpers.h"
#include "doorkit/comm.h"
#include "doorkit/door_init.h"
#include "doorkit/door_input.h"
#include "doorkit/door_output.h"
#include "doorkit/door_sandbox.h"
#include "doorkit/door_session.h"
#include "doorkit/environment.h"
#include "doorkit/status_line.h"
#include "platform/ascii_case.h"
#include "platform/dos_files.h"
#include "platform/program_end.h"
#include "shell/color_codes.h"
#include "shell/dispatcher.h"
#include "shell/help.h"
#include "shell/make_dir_path.h"
#include "shell/session_end.h"

namespace kiv::shell {

using common::ConfigLoad;
using common::kConfigFileName;
using common::LoadShellConfig;
using common::NumText;
using common::ShellConfig;
using common::TrimLeft;
using common::TrimRight;
using platform::UpperCase;

namespace {

constexpr char kControlFileName[] = "kiv.cfg";
constexpr int kKeyWaitPollMs = 50;
// The banner's help line; the title line is centred over its visible text.
constexpr int kHelpIndent = 15;
constexpr char kHelpLine[] = "               Type `0\"?\"`% for help`7";
constexpr int kHelpVisibleLength = 19;  // Type "?" for help

ShellState& State() {
  static ShellState state;
  return state;
}

std::string WithSeparator(std::string dir) {
  if (dir.empty() || (dir.back() != '/' && dir.back() != '\\')) dir += '/';
  return dir;
}

// Waits for a key without reading it. A caller who hangs up or a stop signal
// ends the wait too, so that the door never outlives its caller here.
void WaitForKeyPress() {
  while (!door::DoorKeyPressed()) {
    if (platform::StopSignalled()) return;
    if (!door::Config().LocalMode && (platform::HangupSignalled() || !door::CommCarrier())) return;
    door::DoorDelay(kKeyWaitPollMs);
  }
}

// Tells the caller why the door goes no further and, at their next key, ends
// it at start-up with err and the reason for the sysop.
[[noreturn]] void EndWithMessage(const char* message, int err, const std::string& reason) {
  try {
    door::DoorWriteLine(message);
    door::DoorWriteLine("<hit a key>");
    WaitForKeyPress();
  } catch (const platform::ProgramEnd&) {
    // A caller who hung up meanwhile: the failure is still what the sysop
    // must hear of.
  }
  door::FailAtStart(err, reason);
}

// The path of a file in the door directory, for the sysop.
std::string DoorFile(const char* name) { return State().StartDir + name; }

[[noreturn]] void NotConfigured(ConfigLoad load) {
  const int err = load == ConfigLoad::kTooShort ? EINVAL : (errno != 0 ? errno : EIO);
  const std::string why = load == ConfigLoad::kTooShort ? "holds no settings" : std::strerror(err);
  EndWithMessage("The sysop has not configured KIV yet! Beat him down!", err,
                 DoorFile(kConfigFileName) + ": " + why + " (kivcfg writes it)");
}

void LoadConfig() {
  const ConfigLoad load = LoadShellConfig(kConfigFileName, State().Config);
  switch (load) {
    case ConfigLoad::kLoaded:
      return;
    case ConfigLoad::kNotOpenable:
    case ConfigLoad::kTooShort:
      NotConfigured(load);
    case ConfigLoad::kReadError:
      FailWithErrno(DoorFile(kConfigFileName));
  }
}

// Makes the caller's directory with its uploads subdirectory and stays in it.
void MakeCallerDirectory(const std::string& path) {
  if (!MakeDirPath(path)) FailWithErrno(path);
  if (!platform::MakeDirectory(kUploadsDirName)) FailWithErrno(path + "/" + kUploadsDirName);
}

// A first-time caller for whom no id is left: kiv.log notes the visit when
// the sysop keeps one; nothing else is written.
[[noreturn]] void RegistryFull(const std::string& name) {
  ShellState& state = State();
  if (state.Config.LogUsers == 1) {
    if (!state.Log.Open(DoorFile(kLogFileName)) || !state.Log.WriteRegistryFull(name)) {
      FailWithErrno(DoorFile(kLogFileName));
    }
    state.Log.Close();
    state.VisitLogged = true;
  }
  EndWithMessage("Sorry, KIV cannot register more callers: every user id is taken.", EUSERS,
                 "no user id is left in " + DoorFile(kUserFileName) + " for " + name);
}

void EnterCallerDirectory() {
  ShellState& state = State();
  std::string name = door::Config().UserFirstName + " " + door::Config().UserLastName;
  std::string failed_file;
  UserLookup lookup = FindOrRegisterUser(kUserFileName, kConfigFileName, name, state.Config,
                                         state.CurrentUser, &failed_file);
  std::string path = CallerDirPath(state.Config.BaseUserDir, state.CurrentUser.UserId);
  switch (lookup) {
    case UserLookup::kKnown:
      // A known caller whose directory was removed gets it back, as at the first visit.
      if (!platform::ChangeDirectory(path)) MakeCallerDirectory(path);
      break;
    case UserLookup::kRegistered:
      MakeCallerDirectory(path);
      break;
    case UserLookup::kRegistryFull:
      RegistryFull(name);
    case UserLookup::kFailed:
      FailWithErrno(state.StartDir + failed_file);
  }
  state.CurrentDir = WithSeparator(platform::CurrentDirectory());
  state.HomeDir = state.CurrentDir;
}

void OpenLog() {
  ShellState& state = State();
  if (state.Config.LogUsers != 1) return;
  if (!state.Log.Open(DoorFile(kLogFileName)) || !state.Log.WriteVisitHeader(state.CurrentUser)) {
    FailWithErrno(DoorFile(kLogFileName));
  }
  state.VisitLogged = true;
}

// What the session still reaches once confined: the caller's tree and
// help.txt. kiv.log stays open for appending from OpenLog on.
void ConfineToCaller() {
  const ShellState& state = State();
  door::ConfineSession({{state.HomeDir}, {DoorFile(kHelpFileName)}});
}

void ShowBanner() {
  door::DoorClearScreen();
  WriteColorCodedLine("");
  WriteColorCodedLine(BannerTitleLine());
  WriteColorCodedLine(kHelpLine);
  WriteColorCodedLine("");
}

void ShowPrompt() {
  WriteColorCoded("`3");
  WriteColorCoded(NumText(State().CurrentUser.UserId));
  WriteColorCoded(InUploadsDir() ? "`!\\`3UPLOADS`!\\>`7" : "`!\\>`7");
}

}  // namespace

ShellState& Shell() { return State(); }

void FailWithErrno(std::string_view path) {
  int error = errno ? errno : EIO;
  // The run-time error's number means nothing to a caller; a full disk is
  // something they can pass on.
  if (error == ENOSPC || error == EDQUOT) door::DoorWriteLine(kDiskFullLine);
  // For the sysop, the host's full path.
  std::string shown = platform::HostPath(path);
  if (!shown.starts_with('/')) shown = State().StartDir + shown;
  door::RuntimeError(error, shown);
}

std::string BannerTitleLine() {
  const std::string& version = State().VersionText;
  int visible = 4 + static_cast<int>(version.size());  // "KIV " + version
  int indent = kHelpIndent + (kHelpVisibleLength - visible) / 2;
  if (indent < 0) indent = 0;
  return std::string(static_cast<size_t>(indent), ' ') + "`%KIV `!" + version + "`7";
}

void ResetShellState() {
  State().Log.Close();
  ShellState& state = State();
  state.StartDir.clear();
  state.VersionText = "Beta 1";
  state.Config = ShellConfig{};
  state.CurrentUser = UserEntry{};
  state.HomeDir.clear();
  state.CurrentDir.clear();
  state.CommandLine.clear();
  state.VisitLogged = false;
}

bool InUploadsDir() {
  const ShellState& state = State();
  if (state.HomeDir.empty() || !state.CurrentDir.starts_with(state.HomeDir)) return false;
  std::string below = state.CurrentDir.substr(state.HomeDir.size());
  if (!below.empty() && (below.back() == '/' || below.back() == '\\')) below.pop_back();
  return UpperCase(below) == UpperCase(kUploadsDirName);
}

void PrepareShell() {
  ShellState& state = State();
  state.StartDir = WithSeparator(platform::CurrentDirectory());
  state.VersionText = "Beta 1";
  door::WritableConfig().ProgramName = "KIV " + state.VersionText;
}

void StartShellSession() {
  LoadConfig();
  EnterCallerDirectory();
  OpenLog();
  ConfineToCaller();
  ShowBanner();
}

std::string CleanCommandLine(std::string_view line) {
  std::string cleaned = TrimRight(UpperCase(line));
  TrimLeft(cleaned);
  return cleaned;
}

void HandleCommandLine(const std::string& line) {
  if (line.find(':') != std::string::npos) {
    WriteLogLine(kRefusedCommandLabel + line);
    WriteColorCodedLine("`4Invalid syntax.`7");
  } else if (line.find('\\') != std::string::npos) {
    WriteLogLine(kCommandLabel + line);
    WriteColorCodedLine("`4Invalid syntax.`7");
  } else {
    DispatchCommand(line);
  }
}

void PromptLoop() {
  ShellState& state = State();
  do {
    ShowPrompt();
    state.CommandLine = CleanCommandLine(door::DoorReadLine(ShowPrompt));
    HandleCommandLine(state.CommandLine);
  } while (state.CommandLine != "EXIT");
}

void FinishShell() {
  ShellState& state = State();
  if (state.Log.IsOpen()) {
    if (!state.Log.WriteExitLine()) FailWithErrno(DoorFile(kLogFileName));
    state.Log.Close();
  }
  if (!platform::ChangeDirectory(state.StartDir)) FailWithErrno(state.StartDir);
  door::StopProgram("the caller left with EXIT");
}

void RunShell() {
  try {
    PrepareShell();
    door::DoorInit(kControlFileName);
    StartShellSession();
    PromptLoop();
    FinishShell();
  } catch (const platform::ProgramEnd& end) {
    ReportEnd(end);
    throw;
  } catch (const std::exception& e) {
    // RunProgram counts it a run-time error of the I/O kind; so is it told.
    ReportEnd(platform::RuntimeFailure(EIO, e.what()));
    throw;
  } catch (...) {
    ReportEnd(platform::RuntimeFailure(EIO));
    throw;
  }
}

}  // namespace kiv::shell
