// What the door finds around it. Giving the time slice back is the idle
// wait (a short sleep that ends at once when the caller or the sysop types). The
// RIPscrip query asks the caller's terminal to identify itself; a RIP
// terminal answers with a text that begins with "RIP".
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

// The RIP answer is waited for 222 ms, then polled every 2 ms for as long as
// 666 such polls would take (1332 ms by the clock: a poll costs more than its
// pause), until 14 characters have come.
constexpr int kRipSettleMs = 222;
constexpr int kRipPollMs = 2;
constexpr int kRipAnswerMs = 666 * kRipPollMs;
constexpr int kRipMaxChars = 13;
constexpr int kRipSliceEvery = 50;
// Yellow: the start-up report's warnings on the sysop's screen, left there
// long enough to be read before the door's first screen.
constexpr int kWarningColor = 14;
constexpr int kWarningPauseMs = 2000;

// DoorDelay wakes at least this often to draw the console and read keys.
constexpr int kDelayStepMs = 50;

}  // namespace

void ReleaseTimeSlice() { platform::IdleWait(SessionClock(), LocalConsole(), ActiveLine()); }

bool DetectRip() {
  const DoorConfig& config = Config();
  DoorState& state = State();
  if (config.LocalMode) return false;
  // Black text, so that the terminal's answer does not show.
  RemoteSend("\x1b[0;30m\r\n");
  LocalWriteLine("");
  LocalWriteLine("Checking for RIP");
  RemoteSend("\x1b[!");
  DoorDelay(kRipSettleMs);

  platform::Clock& clock = SessionClock();
  const int64_t deadline = clock.Milliseconds() + kRipAnswerMs;
  std::string answer;
  int polls = 0;
  int chars = 0;
  state.LastKeyRemote = false;
  do {
    ++polls;
    if (!CommCarrier()) CarrierLostExit();
    char ch;
    bool got = RemoteGetChar(ch);
    if (got) {
      state.LastKeyRemote = true;
      answer += ch;
      ++chars;
    }
    if (!got && polls % kRipSliceEvery == 0) ReleaseTimeSlice();
    DoorDelay(kRipPollMs);
  } while (clock.Milliseconds() < deadline && chars <= kRipMaxChars);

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
  ReleaseTimeSlice();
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
