#include "shell/make_dir_path.h"

#include <cerrno>
#include <string>

#include "platform/dos_files.h"

namespace kiv::shell {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The path made absolute, ending in a separator.
std::string AbsolutePath(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') path.remove_prefix(2);
  std::string absolute;
  if (path.empty() || !IsSeparator(path.front())) {
    absolute = platform::CurrentDirectory();
    if (absolute.empty() || !IsSeparator(absolute.back())) absolute += '/';
  }
  absolute += path;
  if (!IsSeparator(absolute.back())) absolute += '/';
  return absolute;
}

// When the directory cannot be made, errno says why (ENOSPC for a full disk
// or inode table), not the ENOENT of entering it afterwards.
bool EnterOrCreate(const std::string& dir) {
  if (platform::ChangeDirectory(dir)) return true;
  if (!platform::MakeDirectory(dir)) return false;
  return platform::ChangeDirectory(dir);
}

}  // namespace

bool MakeDirPath(std::string_view path) {
  std::string absolute = AbsolutePath(path);
  bool entered = false;
  int last_error = 0;
  // The text before each separator but the first (which ends the root).
  for (size_t i = 1; i < absolute.size(); ++i) {
    if (!IsSeparator(absolute[i])) continue;
    entered = EnterOrCreate(absolute.substr(0, i));
    if (!entered) last_error = errno;
  }
  if (!entered) errno = last_error ? last_error : ENOENT;
  return entered;
}

}  // namespace kiv::shell
