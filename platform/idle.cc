// The idle wait: everything the caller should see goes out and the local
// screen is drawn before the program sleeps, and the sleep ends as soon as the
// caller or the sysop types, so a door at its prompt costs almost no CPU and
// still answers a key at once.
#include "platform/idle.h"

#include <algorithm>
#include <array>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/line.h"
#include "platform/program_end.h"

namespace kiv::platform {

void IdleWait(Clock& clock, Console& console, Line* line, int ms) {
  if (line) line->Flush();
  console.Draw();
  if (!HangupSignalled() && !StopSignalled()) {
    // A line that has hung up stays readable (end of file); waiting on it
    // would turn the sleep into a busy loop.
    int line_fd = line && line->Carrier() ? line->WakeFd() : -1;
    std::array<int, 2> wake_fds = {line_fd, console.WakeFd()};
    // A front holding changes back comes round to send them.
    const int due = console.DrawDueInMs();
    clock.Sleep(due >= 0 ? std::min(ms, due) : ms, wake_fds);
  }
  if (line) line->Refresh();
  console.PumpKeys();
}

}  // namespace kiv::platform
