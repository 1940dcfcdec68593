// kivmon's command line and where it finds the sessions' sockets: each
// running node N listens on node<N>.sock in the door directory's run/ folder,
// or in the folder the control file's MONITORDIR names (given here with -m).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kiv::monitor {

struct Arguments {
  std::string door_dir = ".";
  std::string monitor_dir;  // empty: run/ in the door directory
  std::optional<int> node;  // a window on this node; none: the list
  bool help = false;
};

constexpr int kMaxNode = 65535;

// kivmon [-d DIR] [-m DIR] [N]. False with why when the words do not fit.
bool ParseArguments(std::span<const std::string_view> words, Arguments& arguments,
                    std::string& why);

std::string UsageText();

// What is missing for kivmon to look for sessions, or nothing: the door
// directory (-d, or the current one) when it does not exist or holds none of
// the door's files. A -m folder that is absolute needs no door directory.
std::optional<std::string> MissingDoorText(const Arguments& arguments);

// The folder of the sockets: -m's folder (relative ones to the door
// directory, as MONITORDIR is) or run/ in the door directory.
std::string SocketFolder(const Arguments& arguments);
// The folder the door directory's control file (kiv.cfg) names with
// MONITORDIR, the last such line counting, as the door reads them; empty
// when it names none (or there is no control file), and then run/ serves.
std::string ControlFileMonitorDir(const std::string& door_dir);
std::string SocketPath(const std::string& folder, int node);
// The node of a socket's file name, "node7.sock" gives 7; none for any
// other name.
std::optional<int> NodeOfSocketName(std::string_view name);

}  // namespace kiv::monitor
