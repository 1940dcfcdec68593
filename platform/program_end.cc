// Program end: the exit handler chain, the outermost catch that turns every
// way out into an exit code, and the signal flags. The signal handlers only
// set flags; the line and the waits look at them (they are installed without
// SA_RESTART, so a blocked wait returns at once with EINTR).
#include "platform/program_end.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/binary_file.h"

namespace kiv::platform {

namespace {

volatile sig_atomic_t hangup_flag = 0;
volatile sig_atomic_t stop_flag = 0;
ExitHandler current_exit_handler = nullptr;
std::string end_message;
std::string end_notes;

void OnSignal(int signal_number) {
  if (signal_number == SIGHUP) hangup_flag = 1;
  if (signal_number == SIGTERM) stop_flag = 1;
}

void Catch(int signal_number) {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(signal_number, &action, nullptr);
}

// The report of a run-time error must not let a second ending escape past the
// exit handlers (the report may wait, and a wait may end the program).
void Report(void (*on_runtime_error)(int err), int err) {
  if (!on_runtime_error) return;
  try {
    on_runtime_error(err);
  } catch (...) {
  }
}

void WriteEndMessage() {
  std::string text = TakeEndNotes();
  if (!end_message.empty()) text += end_message + "\n";
  end_message.clear();
  if (text.empty()) return;
  WriteBinary(STDERR_FILENO, text.data(), text.size());  // nowhere to report a failure
}

}  // namespace

void SetEndMessage(std::string text) { end_message = std::move(text); }

void AddEndNote(std::string text) { end_notes += text + "\n"; }

std::string TakeEndNotes() { return std::exchange(end_notes, std::string()); }

std::string RuntimeErrorText(int err, std::string_view what) {
  std::string text = "Runtime error " + std::to_string(err) + ": " + std::strerror(err);
  if (!what.empty()) text += " (" + std::string(what) + ")";
  return text;
}

ProgramEnd RuntimeFailure(int err, std::string_view what) {
  return {err, true, RuntimeErrorText(err, what)};
}

ExitHandler SetExitHandler(ExitHandler handler) {
  ExitHandler previous = current_exit_handler;
  current_exit_handler = handler;
  return previous;
}

ExitHandler CurrentExitHandler() { return current_exit_handler; }

void RunExitHandlers() {
  while (ExitHandler handler = current_exit_handler) {
    current_exit_handler = nullptr;
    // A handler that fails still lets the ones it reinstated run.
    try {
      handler();
    } catch (...) {
    }
  }
}

int RunProgram(void (*body)(), void (*on_runtime_error)(int err)) {
  int exit_code = 0;
  try {
    body();
  } catch (const ProgramEnd& end) {
    exit_code = end.exit_code;
    if (end.runtime_error) Report(on_runtime_error, exit_code);
  } catch (...) {
    // std::exception and anything else: a run-time error of the I/O kind.
    exit_code = EIO;
    Report(on_runtime_error, exit_code);
  }
  RunExitHandlers();
  WriteEndMessage();
  return exit_code;
}

void InstallSignalHandlers() {
  Catch(SIGHUP);
  Catch(SIGTERM);
  signal(SIGPIPE, SIG_IGN);
}

bool HangupSignalled() { return hangup_flag != 0; }
bool StopSignalled() { return stop_flag != 0; }

void SimulateSignal(int signal_number) { OnSignal(signal_number); }

void ClearSignalFlags() {
  hangup_flag = 0;
  stop_flag = 0;
}

}  // namespace kiv::platform
