// The shell: kiv's main body. It names the program to the door kit, starts the
// door session, loads kiv.dat, finds or registers the caller and enters their
// numbered directory, opens kiv.log when the sysop wants one, shows the
// banner, and runs the prompt until the caller types EXIT.
#pragma once

#include <string>
#include <string_view>

#include "common/shell_config.h"
#include "shell/user_registry.h"
#include "shell/visit_log.h"

namespace kiv::shell {

// The shell's state for the whole session. Directories are full paths with a
// trailing separator.
struct ShellState {
  std::string StartDir;
  std::string VersionText = "Beta 1";
  common::ShellConfig Config;
  UserEntry CurrentUser;
  std::string HomeDir;     // the caller's own directory; fixed after start-up
  std::string CurrentDir;  // HomeDir or its uploads subdirectory
  std::string CommandLine;
  VisitLog Log;
  bool VisitLogged = false;  // this visit's lines are in kiv.log (it may be closed again)
};

ShellState& Shell();

constexpr char kDiskFullLine[] = "The BBS's disk is full; please tell the sysop.";
// Ends the door with a run-time error of errno (EIO when it is 0) on the file
// or directory at path (a DOS path, absolute or in the door directory), after
// telling the caller in a plain line when the disk is full.
[[noreturn]] void FailWithErrno(std::string_view path);
// A fresh state, the log closed (tests).
void ResetShellState();

// The program's title line (KIV and VersionText in colour, centred over the
// banner's help line), colour-coded.
std::string BannerTitleLine();

// The subdirectory of HomeDir that the caller's uploads go to.
constexpr char kUploadsDirName[] = "uploads";

// The shell is in the uploads directory when CurrentDir is HomeDir's uploads
// subdirectory (its name in any case); what the path above HomeDir holds does
// not count.
bool InUploadsDir();

// The whole program: PrepareShell, DoorInit with "kiv.cfg", StartShellSession,
// PromptLoop and FinishShell. Ends the program; never returns. However it
// ends, the end is reported (ReportEnd) on its way to main.
[[noreturn]] void RunShell();

// Records the start directory and names the program to the door kit.
void PrepareShell();
// After DoorInit: kiv.dat, the caller's registration and directory, the log,
// the session confined to what it still needs (ConfineSession) and the
// banner. Ends the program at start-up when kiv.dat is missing or empty, or
// when no user id is left for a first-time caller.
void StartShellSession();
// Prompts, reads and carries out command lines until one is "EXIT".
void PromptLoop();
// Cleans a line as the prompt does: upper case, then trimmed on both sides.
std::string CleanCommandLine(std::string_view line);
// Refuses or dispatches one cleaned line.
void HandleCommandLine(const std::string& line);
// The "Exited" log line, back to the start directory, and an orderly stop.
[[noreturn]] void FinishShell();

}  // namespace kiv::shell
