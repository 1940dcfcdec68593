/*
 * Turns the session's reach into Landlock rules, applies them to the process and shows the outcome
 * locally, adding an end note when confinement is incomplete.
 */
#include "doorkit/door_sandbox.h"

#include "doorkit/door_monitor.h"
#include "doorkit/door_output.h"
#include "doorkit/door_session.h"
#include "doorkit/environment.h"
#include "platform/program_end.h"
#include "platform/sandbox.h"

namespace kiv::door {

namespace {

// Yellow, as the start-up report's warnings.
constexpr int kWarningColor = 14;

}  // namespace

void ConfineSession(const SessionReach& reach) {
  if (!Config().SandboxOn) return;
  platform::LandlockRules rules;
  rules.writable_trees = reach.own_trees;
  rules.readable_files = reach.read_files;
  rules.readable_trees = platform::TerminalAndLocaleData();
  // The socket is unlinked when the session ends.
  if (std::string folder = MonitorSocketFolder(); !folder.empty()) {
    // Empty unless StartMonitor has succeeded, so the monitor must start before this.
    rules.removable_in.push_back(folder);
  }
  const platform::SandboxReport report = platform::ConfineProcess(rules);
  if (report.Complete()) {
    LocalWriteLine(report.Text());
  } else {
    LocalSetForeground(kWarningColor);
    LocalWriteLine(report.Text());
    // DoorSetForeground skips a colour equal to RemoteForeground, so without this later text would
    // stay in the warning colour locally.
    LocalSetForeground(State().RemoteForeground);
    platform::AddEndNote("kiv: " + report.Text());
  }
  SendAndDraw();
}

}  // namespace kiv::door
