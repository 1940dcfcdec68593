// A socket file whose session died is left behind until the next session of
// its node replaces it: nobody listens there, the connect is refused, and the
// node is passed over in silence. A socket whose server runs as another user
// is named, and passed over too.
#include "monitor/session_list.h"

#include <cerrno>
#include <cstring>
#include <variant>
#include <vector>

#include "monitor/arguments.h"
#include "monitor/connection.h"
#include "monitor/session_table.h"
#include "platform/dos_files.h"

namespace kiv::monitor {

namespace {

// Node's status, or nothing (with a warning when the node answered oddly).
std::optional<platform::MonitorStatus> AskStatus(const std::string& path, int node,
                                                  std::string& warnings) {
  Connection door;
  if (!door.Open(path, platform::MonitorPurpose::kStatus)) {
    if (door.refused()) {
      warnings += door.RefusalText() + "\n";
    } else if (ClosedAtOnce(errno)) {
      warnings += ReadingText(node, Reading::kClosed) + "\n";
    } else if (errno != ECONNREFUSED && errno != ENOENT) {
      warnings += "kivmon: " + path + ": " + std::strerror(errno) + "\n";
    }
    return std::nullopt;
  }
  Reading why = Reading::kMessages;
  const std::optional<int> version = door.AwaitHello(why);
  if (!version) {
    warnings +=
        (why == Reading::kTurnedAway ? door.TurnedAwayText(node) : ReadingText(node, why)) + "\n";
    return std::nullopt;
  }
  if (*version != platform::kMonitorVersion) {
    warnings += VersionText(node, *version) + "\n";
    return std::nullopt;
  }
  for (;;) {
    while (auto message = door.Take()) {
      if (auto* status = std::get_if<platform::MonitorStatus>(&*message)) return *status;
    }
    why = door.Read(kAnswerWaitMs);
    if (why != Reading::kMessages) break;
  }
  // A session that ends between the greeting and its status is not running.
  if (why != Reading::kClosed) warnings += ReadingText(node, why) + "\n";
  return std::nullopt;
}

}  // namespace

ListEnd ListSessions(const std::string& socket_folder) {
  ListEnd end;
  std::vector<platform::DirEntry> entries;
  if (!platform::FindFiles(socket_folder + "/node*.sock", 0, entries) && errno != ENOENT) {
    end.exit_code = 1;
    end.warnings = "kivmon: " + socket_folder + ": " + std::strerror(errno) + "\n";
    return end;
  }
  std::vector<platform::MonitorStatus> sessions;
  for (const platform::DirEntry& entry : entries) {
    const std::optional<int> node = NodeOfSocketName(entry.name);
    if (!node) continue;
    auto status = AskStatus(SocketPath(socket_folder, *node), *node, end.warnings);
    if (status) sessions.push_back(std::move(*status));
  }
  end.table = FormatSessionTable(std::move(sessions));
  return end;
}

}  // namespace kiv::monitor
