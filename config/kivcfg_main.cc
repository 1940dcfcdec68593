// kivcfg: the sysop's editor of kiv.dat, run at the local terminal in the
// door directory (elsewhere it asks first). It takes no arguments but --help
// and --version.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/config_editor.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_files.h"
#include "platform/program_end.h"
#include "platform/program_info.h"

namespace {

using kiv::config::EditorEnd;

// Headless until main gives it the sysop's terminal.
kiv::platform::Console& LocalConsole() {
  static kiv::platform::Console console;
  return console;
}

EditorEnd editor_end = EditorEnd::kNotSaved;
bool no_door_here = false;
int runtime_error = 0;

constexpr char kUsage[] =
    "usage: kivcfg\n"
    "Edits kiv.dat, the door's settings, in the current directory (the door\n"
    "directory): B base user directory, M maximum bytes a caller, L the visit\n"
    "log, S save and quit, Q quit. See kivcfg(1).\n";

void RunEditor() {
  if (!kiv::config::ConfirmDoorDirectory(LocalConsole(), kiv::platform::RealClock())) {
    no_door_here = true;
    return;
  }
  editor_end = kiv::config::RunConfigEditor(LocalConsole(), kiv::platform::RealClock());
}

// The last exit handler: shows what is left to show and gives the terminal
// back as it was.
void RestoreTerminal() {
  LocalConsole().Draw();
  LocalConsole().Restore();
}

void ReportRuntimeError(int err) {
  runtime_error = err;
  kiv::platform::Screen& screen = LocalConsole().screen();
  screen.Write(kiv::platform::RuntimeErrorText(err));
  screen.NewLine();
}

}  // namespace

int main(int argc, char** argv) {
  if (kiv::platform::AnswerInfoRequest(std::vector<std::string>(argv + 1, argv + argc), "kivcfg",
                                       kUsage))
    return 0;
  // Without a terminal nobody could type: say so rather than wait for keys.
  std::string trouble;
  std::unique_ptr<kiv::platform::ConsoleFront> front =
      kiv::platform::OpenSysopFront(true, nullptr, &trouble);
  if (!trouble.empty()) {
    std::fprintf(stderr, "kivcfg: the editor needs a terminal (%s)\n", trouble.c_str());
    return ENOTTY;
  }
  LocalConsole().SetFront(std::move(front));
  kiv::platform::InstallSignalHandlers();
  kiv::platform::SetExitHandler(RestoreTerminal);
  int code = kiv::platform::RunProgram(RunEditor, ReportRuntimeError);
  // The terminal shows again what it showed before kivcfg; say how it ended.
  if (runtime_error != 0) {
    std::fprintf(stderr, "%s\n", kiv::platform::RuntimeErrorText(runtime_error).c_str());
  } else if (no_door_here) {
    std::fprintf(stderr, "kivcfg: %s is no door directory; nothing written\n",
                 kiv::platform::CurrentDirectory().c_str());
    return 1;
  } else if (code == 0) {
    std::printf("%s\n", editor_end == EditorEnd::kSaved ? kiv::config::kSavedText
                                                        : kiv::config::kNotSavedText);
  }
  return code;
}
