#include "monitor/session_table.h"

#include <algorithm>
#include <cstdio>

#include "platform/utf8_codec.h"

namespace kiv::monitor {

namespace {

constexpr size_t kNameWidth = 25;

// CP437 text cut or padded to width characters, as UTF-8.
std::string Column(const std::string& cp437, size_t width) {
  std::string cell = cp437.substr(0, width);
  cell.resize(width, ' ');
  std::string utf8;
  platform::Utf8Codec().Encode(cell, utf8);
  return utf8;
}

std::string Row(const std::string& node, const std::string& name, const std::string& left,
                const std::string& idle, const std::string& activity) {
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "%8s %8s  ", left.c_str(), idle.c_str());
  std::string row = (node.size() < 4 ? std::string(4 - node.size(), ' ') : "") + node + "  ";
  return row + name + numbers + activity + "\n";
}

}  // namespace

std::string FormatDuration(int seconds) {
  seconds = std::max(seconds, 0);
  const int hours = seconds / 3600, minutes = seconds / 60 % 60, rest = seconds % 60;
  char text[32];
  if (hours > 0) {
    std::snprintf(text, sizeof text, "%d:%02d:%02d", hours, minutes, rest);
  } else {
    std::snprintf(text, sizeof text, "%d:%02d", minutes, rest);
  }
  return text;
}

std::string FormatSessionTable(std::vector<platform::MonitorStatus> sessions) {
  if (sessions.empty()) return "no sessions running\n";
  std::sort(sessions.begin(), sessions.end(),
            [](const auto& a, const auto& b) { return a.node < b.node; });
  std::string table = Row("Node", Column("Caller", kNameWidth), "Left", "Idle", "Doing");
  for (const auto& session : sessions) {
    std::string activity;
    platform::Utf8Codec().Encode(session.activity, activity);
    table += Row(std::to_string(session.node), Column(session.name, kNameWidth),
                 FormatDuration(session.seconds_left), FormatDuration(session.idle_seconds),
                 activity);
  }
  return table;
}

}  // namespace kiv::monitor
