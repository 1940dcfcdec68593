// What the door finds around it. Giving the time slice back is the idle
// wait (a sleep that ends at once when the caller or the sysop types). The
// RIPscrip query asks the caller's terminal to identify itself; a RIP
// terminal answers with a text that begins with "RIP". A cursor-position
// request follows it, which every ANSI terminal answers at once.
#include "doorkit/environment.h"

#include <algorithm>
#include <span>
#include <string>

#include "doorkit/comm.h"
#include "doorkit/door_input.h"
#include "doorkit/door_output.h"
#include "doorkit/door_session.h"
#include "doorkit/status_line.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/idle.h"
#include "platform/line.h"

namespace kiv::door {

namespace {

// The start-up report's first line: the kernel schedules the door, there is
// no multitasker to share the machine with.
constexpr char kNoMultitasker[] = "No Multiplexer Detected";

// The RIP answer is waited for at most 1554 ms by the clock (a 222 ms settle
// and 666 polls of 2 ms), or until 14 characters have come. The cursor
// request after the query ends the wait sooner: a terminal answers in order,
// so once its cursor report is in, any answer to the RIP query is in too.
constexpr int kRipWaitMs = 222 + 666 * 2;
constexpr size_t kRipMaxChars = 13;
constexpr char kRipQuery[] = "\x1b[!";
constexpr char kCursorRequest[] = "\x1b[6n";
// Yellow: the start-up report's warnings on the sysop's screen, left there
// long enough to be read before the door's first screen.
constexpr int kWarningColor = 14;
constexpr int kWarningPauseMs = 2000;

// DoorDelay wakes at least this often to draw the console and read keys.
constexpr int kDelayStepMs = 50;

}  // namespace

void ReleaseTimeSlice() { platform::IdleWait(SessionClock(), LocalConsole(), ActiveLine()); }

void SendAndDraw() { platform::IdleWait(SessionClock(), LocalConsole(), ActiveLine(), 0); }

bool DetectRip() {
  const DoorConfig& config = Config();
  DoorState& state = State();
  if (config.LocalMode) return false;
  // Black text, so that the terminal's answer does not show.
  RemoteSend("\x1b[0;30m\r\n");
  LocalWriteLine("");
  LocalWriteLine("Checking for RIP");
  RemoteSend(kRipQuery);
  RemoteSend(kCursorRequest);
  AwaitCursorReport();

  platform::Clock& clock = SessionClock();
  const int64_t deadline = clock.Milliseconds() + kRipWaitMs;
  std::string answer;
  state.LastKeyRemote = false;
  for (;;) {
    if (!CommCarrier()) CarrierLostExit();
    char ch;
    // What comes after the cursor report was typed: it is left for the prompt.
    while (!state.CursorReportSeen && answer.size() <= kRipMaxChars && RemoteGetChar(ch)) {
      state.LastKeyRemote = true;
      answer += ch;
    }
    const int64_t now = clock.Milliseconds();
    if (answer.size() > kRipMaxChars || state.CursorReportSeen || now >= deadline) break;
    // Sleeps until the terminal sends more, the end of the wait, or the
    // release of held bytes that did not become a cursor report.
    const int64_t until = std::min(deadline, RemoteInputDueMs());
    platform::IdleWait(clock, LocalConsole(), ActiveLine(),
                       static_cast<int>(std::clamp<int64_t>(until - now, 0, platform::kIdleWaitMs)));
  }

  bool rip = answer.starts_with("RIP");
  if (rip) {
    LocalWriteLine("Rip Detected");
    char ch;
    if (RemoteGetChar(ch)) state.LastKeyRemote = true;  // the answer's line end
  }
  DoorWriteLine("");
  return rip;
}

void ReportEnvironment(const std::string& driver_id, const std::vector<std::string>& warnings) {
  const DoorConfig& config = Config();
  const DoorState& state = State();
  DoorSetColor(2, 0);
  LocalWriteLine(kNoMultitasker);
  if (config.Comm != CommMethod::kInternal) {
    DoorSetForeground(10);
    LocalWriteLine(driver_id);
  }
  if (!warnings.empty()) {
    LocalSetForeground(kWarningColor);
    for (const std::string& warning : warnings) LocalWriteLine(warning);
    LocalSetForeground(state.RemoteForeground);
  }
  DoorSetColor(7, 0);
  if (!warnings.empty()) DoorDelay(kWarningPauseMs);
  SendAndDraw();
}

void DoorDelay(int ms) {
  platform::Clock& clock = SessionClock();
  platform::Console& console = LocalConsole();
  const int64_t deadline = clock.Milliseconds() + ms;
  for (int64_t now = clock.Milliseconds(); now < deadline; now = clock.Milliseconds()) {
    if (platform::Line* line = ActiveLine()) line->Flush();
    console.Draw();
    int step = static_cast<int>(std::min<int64_t>(deadline - now, kDelayStepMs));
    // Only the keyboard wakes the pause: a caller's pending input would make
    // it spin.
    int wake_fd = console.WakeFd();
    if (wake_fd >= 0) {
      clock.Sleep(step, std::span<const int>(&wake_fd, 1));
    } else {
      clock.Sleep(step);
    }
    console.PumpKeys();
  }
}

}  // namespace kiv::door
