// Landlock: the kernel's own confinement of a process to the files it names.
// A rule set handles every right of the best ABI both the kernel and this
// code know; what the rules do not grant is refused (EACCES) from then on,
// for the process and whatever it would start. New TCP connections and
// binds are refused from ABI 4 on (no port is granted), signals to processes
// outside the domain and abstract unix sockets from ABI 6 on. Descriptors
// open before keep what they could do.
#pragma once

#include <string>
#include <vector>

namespace kiv::platform {

// What stays reachable by path. Every entry is a path that exists when the
// rules are laid down; one that does not is passed over (nothing to reach).
struct LandlockRules {
  // Read, write, create files in and remove files from, the whole tree.
  std::vector<std::string> writable_trees;
  // Read files and list folders, the whole tree (terminfo, locale data).
  std::vector<std::string> readable_trees;
  // Read these files only.
  std::vector<std::string> readable_files;
  // Remove entries of these folders only (a socket the process made there).
  std::vector<std::string> removable_in;
};

struct LandlockOutcome {
  int kernel_abi = 0;   // what the kernel offers; 0: no Landlock
  int used_abi = 0;     // the ABI whose rights the rule set handles; 0: not confined
  bool files = false;   // file rights confined
  bool tcp = false;     // TCP connect and bind refused
  bool scoped = false;  // signals and abstract unix sockets kept inside
  int err = 0;          // why a kernel that offers Landlock confined nothing
};

// The highest Landlock ABI the running kernel offers; 0 when it has none
// (or it is turned off).
int LandlockAbi();

// Lays the rules on this process for good (no_new_privs must be set first).
LandlockOutcome RestrictWithLandlock(const LandlockRules& rules);

}  // namespace kiv::platform
