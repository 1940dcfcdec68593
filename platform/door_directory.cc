#include "platform/door_directory.h"

#include <dirent.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/ascii_case.h"

namespace kiv::platform {

namespace {

// The control file (mirvox.ctl when kiv.cfg is missing), the shell's
// settings and the caller registry.
constexpr std::string_view kDoorFiles[] = {"KIV.CFG", "MIRVOX.CTL", "KIV.DAT", "KIVUSER.DAT"};

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

bool IsDoorFile(std::string_view name) {
  const std::string upper = UpperCase(name);
  for (std::string_view door_file : kDoorFiles) {
    if (upper == door_file) return true;
  }
  return false;
}

}  // namespace

bool IsDoorDirectory(std::string_view dir) {
  const std::string path = dir.empty() ? std::string(".") : std::string(dir);
  std::unique_ptr<DIR, DirCloser> folder(opendir(path.c_str()));
  if (!folder) return false;
  errno = 0;
  while (const dirent* entry = readdir(folder.get())) {
    if (IsDoorFile(entry->d_name)) return true;
  }
  return false;  // errno: 0 at the end of the folder, or why readdir failed
}

}  // namespace kiv::platform
