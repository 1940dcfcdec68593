#include "monitor/arguments.h"

#include <cerrno>
#include <cstring>

#include "platform/control_line.h"
#include "platform/door_directory.h"
#include "platform/dos_files.h"
#include "platform/text_file.h"

namespace kiv::monitor {

namespace {

constexpr std::string_view kSocketPrefix = "node";
constexpr std::string_view kSocketSuffix = ".sock";

// A node number: 1..kMaxNode in decimal digits, nothing else.
std::optional<int> ParseNode(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > kMaxNode) return std::nullopt;
  return n;
}

}  // namespace

bool ParseArguments(std::span<const std::string_view> words, Arguments& arguments,
                    std::string& why) {
  for (size_t i = 0; i < words.size(); ++i) {
    std::string_view word = words[i];
    if (word == "-h" || word == "--help") {
      arguments.help = true;
    } else if (word == "-d" || word == "-m") {
      if (i + 1 == words.size() || words[i + 1].empty()) {
        why = std::string(word) + " needs a directory";
        return false;
      }
      (word == "-d" ? arguments.door_dir : arguments.monitor_dir) = words[++i];
    } else if (!word.empty() && word[0] == '-') {
      why = "unknown option " + std::string(word);
      return false;
    } else if (arguments.node) {
      why = "one node at a time";
      return false;
    } else if (!(arguments.node = ParseNode(word))) {
      why = "not a node number: " + std::string(word);
      return false;
    }
  }
  return true;
}

std::string UsageText() {
  return "usage: kivmon [-d DOORDIR] [-m MONITORDIR] [NODE]\n"
         "  without NODE: list the running sessions\n"
         "  NODE: open that node's window (Ctrl-] leaves it)\n";
}

std::optional<std::string> MissingDoorText(const Arguments& arguments) {
  if (!arguments.monitor_dir.empty() && arguments.monitor_dir[0] == '/') return std::nullopt;
  if (platform::IsDoorDirectory(arguments.door_dir)) return std::nullopt;
  const std::string dir =
      arguments.door_dir == "." ? platform::CurrentDirectory() : arguments.door_dir;
  if (errno != 0) return "kivmon: no door directory " + dir + ": " + std::strerror(errno);
  return "kivmon: " + dir + " is no door directory: it holds no " +
         std::string(platform::kDoorFilesText) + " (-d DIR names the door directory)";
}

std::string SocketFolder(const Arguments& arguments) {
  if (arguments.monitor_dir.empty()) return arguments.door_dir + "/run";
  if (arguments.monitor_dir[0] == '/') return arguments.monitor_dir;
  return arguments.door_dir + "/" + arguments.monitor_dir;
}

std::string ControlFileMonitorDir(const std::string& door_dir) {
  platform::TextReader reader;
  if (!reader.Open(door_dir + "/kiv.cfg")) return {};
  std::string line, folder;
  for (bool first = true; reader.ReadLine(line); first = false) {
    if (first && line.starts_with(platform::kByteOrderMark)) {
      line.erase(0, platform::kByteOrderMark.size());
    }
    if (platform::IsIgnoredControlLine(line)) continue;
    const platform::ControlLine parts = platform::SplitControlLine(line);
    if (parts.keyword == "MONITORDIR") folder = parts.rest;
  }
  return folder;
}

std::string SocketPath(const std::string& folder, int node) {
  return folder + "/" + std::string(kSocketPrefix) + std::to_string(node) +
         std::string(kSocketSuffix);
}

std::optional<int> NodeOfSocketName(std::string_view name) {
  if (name.size() <= kSocketPrefix.size() + kSocketSuffix.size()) return std::nullopt;
  if (!name.starts_with(kSocketPrefix) || !name.ends_with(kSocketSuffix)) return std::nullopt;
  name.remove_prefix(kSocketPrefix.size());
  name.remove_suffix(kSocketSuffix.size());
  if (name[0] == '0') return std::nullopt;  // one name a node: no leading zeros
  return ParseNode(name);
}

}  // namespace kiv::monitor
