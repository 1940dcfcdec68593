// kivmon: the sysop's view of the door's running sessions. Without a node it
// lists them; with one it opens that node's window.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/arguments.h"
#include "monitor/session_list.h"
#include "monitor/window.h"
#include "platform/program_info.h"

namespace {

int Say(std::FILE* stream, const std::string& text, int exit_code) {
  std::fputs(text.c_str(), stream);
  return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kiv::monitor;
  const std::vector<std::string_view> words(argv + 1, argv + argc);
  if (kiv::platform::AnswerInfoRequest({argv + 1, argv + argc}, "kivmon", UsageText())) return 0;
  Arguments arguments;
  std::string why;
  if (!ParseArguments(words, arguments, why)) {
    return Say(stderr, "kivmon: " + why + "\n" + UsageText(), 2);
  }
  if (arguments.help) return Say(stdout, UsageText(), 0);  // -h
  if (std::optional<std::string> missing = MissingDoorText(arguments)) {
    return Say(stderr, *missing + "\n", 1);
  }

  if (arguments.monitor_dir.empty()) arguments.monitor_dir = ControlFileMonitorDir(arguments.door_dir);
  const std::string folder = SocketFolder(arguments);
  if (!arguments.node) {
    const ListEnd end = ListSessions(folder);
    std::fputs(end.warnings.c_str(), stderr);
    return Say(stdout, end.table, end.exit_code);
  }
  const WindowEnd end = RunWindow(SocketPath(folder, *arguments.node), *arguments.node);
  if (end.message.empty()) return end.exit_code;
  return Say(end.exit_code == 0 ? stdout : stderr, end.message + "\n", end.exit_code);
}
