// kivcfg: the sysop's editor of kiv.dat, run at the local terminal in the
// door directory. It takes no arguments.
#include <cstdio>

#include "config/config_editor.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/program_end.h"

namespace {

using kiv::config::EditorEnd;

kiv::platform::Console& LocalConsole() {
  static kiv::platform::Console console(kiv::platform::OpenSysopFront(true, nullptr));
  return console;
}

EditorEnd editor_end = EditorEnd::kNotSaved;
int runtime_error = 0;

void RunEditor() {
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

int main() {
  kiv::platform::InstallSignalHandlers();
  kiv::platform::SetExitHandler(RestoreTerminal);
  int code = kiv::platform::RunProgram(RunEditor, ReportRuntimeError);
  // The terminal shows again what it showed before kivcfg; say how it ended.
  if (runtime_error != 0) {
    std::fprintf(stderr, "%s\n", kiv::platform::RuntimeErrorText(runtime_error).c_str());
  } else if (code == 0) {
    std::printf("%s\n", editor_end == EditorEnd::kSaved ? kiv::config::kSavedText
                                                        : kiv::config::kNotSavedText);
  }
  return code;
}
