// How the program ends. The door kit ends the program by throwing ProgramEnd,
// which unwinds to main; RunProgram catches it, runs the exit handlers (each
// handler reinstates the one before it, so they run as a chain) and returns the
// exit code. Signals only set flags here: SIGHUP counts as carrier loss (see
// HangupSignalled), SIGTERM as an orderly stop, SIGPIPE is ignored so that a
// failed write is seen as a hang-up.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace kiv::platform {

// Why and how the program ends: an orderly stop (exit code 0), a start-up
// failure (the errno that tells why, EINVAL for a setting that is wrong) or a
// run-time error (its errno). The reason is the one line that says why, for
// standard error and the visit log; empty when nothing needs saying.
struct ProgramEnd {
  int exit_code = 0;
  bool runtime_error = false;
  std::string reason;
};

inline ProgramEnd OrderlyStop(std::string reason = {}) { return {0, false, std::move(reason)}; }
inline ProgramEnd StartFailure(int err, std::string reason) {
  return {err, false, std::move(reason)};
}
// what names the file or device the failing operation was on, when known.
ProgramEnd RuntimeFailure(int err, std::string_view what = {});

// "Runtime error N: " followed by the system's text for errno N, and
// " (what)" when what is given.
std::string RuntimeErrorText(int err, std::string_view what = {});

using ExitHandler = void (*)();
// Installs an exit handler and returns the one it replaces.
ExitHandler SetExitHandler(ExitHandler handler);
ExitHandler CurrentExitHandler();
// Runs the current handler until none is left; a handler that wants its
// predecessor to run reinstates it with SetExitHandler before returning.
void RunExitHandlers();

// Runs body; returns 0 when it returns, the ProgramEnd's code when it throws
// one. Exit handlers run on every way out (an exception of any other kind
// counts as a run-time error with EIO). on_runtime_error, when given, reports
// a run-time error before the handlers run.
int RunProgram(void (*body)(), void (*on_runtime_error)(int err) = nullptr);

// A message for standard error that RunProgram writes once the exit handlers
// have given the terminals back (a later one replaces it), so that it stays
// on the sysop's terminal after the alternate screen and in a BBS's log.
void SetEndMessage(std::string text);
// A line for standard error that RunProgram writes, with the other notes in
// the order they came, before the end message: something the sysop should
// know about a session that went on (a node already in use, a drop file
// chosen among names that differ only in case).
void AddEndNote(std::string text);
// The notes so far, one a line, taken out (so they are not written).
std::string TakeEndNotes();

void InstallSignalHandlers();
bool HangupSignalled();
bool StopSignalled();
// Tests: raise the flags as the signals would.
void SimulateSignal(int signal_number);
void ClearSignalFlags();

}  // namespace kiv::platform
