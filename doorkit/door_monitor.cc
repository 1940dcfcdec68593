#include "doorkit/door_monitor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "doorkit/door_session.h"
#include "doorkit/status_line.h"
#include "platform/console.h"
#include "platform/dos_files.h"
#include "platform/monitor_front.h"
#include "platform/monitor_server.h"
#include "platform/private_folder.h"
#include "platform/program_end.h"

namespace kiv::door {

namespace {

std::shared_ptr<platform::MonitorServer>& Server() {
  static std::shared_ptr<platform::MonitorServer> server;
  return server;
}

int64_t last_busy_draw_ms = 0;
// The folder of the socket being served; empty while there is none.
std::string served_folder;

// The shell changes directory while the caller is on, so the socket's
// folder is fixed as an absolute path at the start.
std::string MonitorFolder() {
  const std::string& dir = Config().MonitorDir;
  if (!dir.empty() && dir.front() == '/') return dir;
  const std::string door_dir = platform::CurrentDirectory();
  return door_dir + "/" + (dir.empty() ? std::string("run") : dir);
}

// Whoever else may write in the folder could put a socket of their own in
// the node's place and be sent the sysop's keys: the session goes on without
// a monitor, and the sysop is told why.
std::string UnsafeFolderText(const std::string& folder) {
  std::string fault = platform::PrivateFolderFault(folder);
  if (fault.empty()) fault = folder + " changed while kiv looked at it";
  return "No monitor: " + fault + "; the monitor's folder must be the door's user's alone";
}

}  // namespace

std::optional<std::string> StartMonitor() {
  EndMonitor();
  const DoorConfig& config = Config();
  if (!config.MonitorOn) return std::nullopt;
  const std::string folder = MonitorFolder();
  platform::MonitorOpenResult result;
  auto server =
      platform::MonitorServer::Open(folder, config.Node, MonitorStatusNow, SessionClock(), result);
  std::string trouble;
  switch (result) {
    case platform::MonitorOpenResult::kListening:
      break;
    case platform::MonitorOpenResult::kInUse:
      trouble = "Node " + std::to_string(config.Node) +
                " is already in use: another session listens on " +
                platform::MonitorServer::SocketPath(folder, config.Node) + "; no monitor";
      break;
    case platform::MonitorOpenResult::kUnsafeFolder:
      trouble = UnsafeFolderText(folder);
      break;
    case platform::MonitorOpenResult::kFailed: {
      const int err = errno;
      trouble = "No monitor: " + platform::MonitorServer::SocketPath(folder, config.Node) + ": " +
                std::strerror(err);
      break;
    }
  }
  // The local screen may be in memory only: the BBS's log hears it too.
  if (!trouble.empty()) {
    platform::AddEndNote("kiv: " + trouble);
    return trouble;
  }
  Server() = std::move(server);
  served_folder = folder;
  last_busy_draw_ms = ReadMilliseconds() - platform::kMonitorBatchMs;
  platform::Console& console = LocalConsole();
  console.SetFront(WithMonitor(console.ReleaseFront()));
  return std::nullopt;
}

void EndMonitor() {
  if (Server()) Server()->End("session ended");
  Server().reset();
  served_folder.clear();
}

std::string MonitorSocketFolder() { return served_folder; }

std::unique_ptr<platform::ConsoleFront> WithMonitor(std::unique_ptr<platform::ConsoleFront> front) {
  if (!Server()) return front;
  return platform::MakeMonitorFront(std::move(front), Server(), SessionClock());
}

void KeepWindowsCurrent() {
  if (!Server()) return;
  const int64_t now = ReadMilliseconds();
  if (now - last_busy_draw_ms < platform::kMonitorBatchMs) return;
  last_busy_draw_ms = now;
  if (Server()->HasWindows()) LocalConsole().Draw();
}

platform::MonitorStatus MonitorStatusNow() {
  const DoorConfig& config = Config();
  const DoorState& state = State();
  const int64_t now = ReadMilliseconds();
  platform::MonitorStatus status;
  status.node = config.Node;
  status.seconds_left = static_cast<int32_t>(std::max<int64_t>((TimeUpAtMs() - now) / 1000, 0));
  status.idle_seconds = static_cast<int32_t>(std::max<int64_t>((now - state.ActivityMs) / 1000, 0));
  status.name = config.UserFirstName;
  if (!config.UserLastName.empty()) status.name += " " + config.UserLastName;
  status.activity = platform::MonitorActivity();
  if (status.activity.empty()) status.activity = state.InChat ? "chat" : "at the prompt";
  return status;
}

}  // namespace kiv::door
