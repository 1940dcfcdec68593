// Replacing a file whole: write a temporary beside it, sync it, rename it over
// the file, sync the folder. rename() swaps the name in one step, so every
// reader opens either file whole; the first sync puts the new contents on the
// disk before the name points at them, the second makes the rename itself
// survive a power loss.
#include "platform/file_replace.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/binary_file.h"
#include "platform/disk_calls.h"
#include "platform/dos_files.h"

namespace kiv::platform {

namespace {

// What host_path finally names, so that a kiv.dat kept elsewhere behind a
// link stays behind it. A dangling link is replaced as a name.
std::string FileBehindLinks(const std::string& host_path) {
  struct stat st;
  if (lstat(host_path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return host_path;
  std::unique_ptr<char, decltype(&free)> resolved(realpath(host_path.c_str(), nullptr), &free);
  return resolved ? std::string(resolved.get()) : host_path;
}

std::string ReplacementPath(const std::string& path) { return path + ".new"; }

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The old file's group and, where the process may give it (root, or the
// owner itself), its owner; a process outside the group keeps its own. The
// mode is copied exactly: the umask does not apply to fchmod.
bool KeepAttributes(int fd, const struct stat& old) {
  [[maybe_unused]] bool owned_as_before = fchown(fd, old.st_uid, old.st_gid) == 0 ||
                                          fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
  return fchmod(fd, old.st_mode & 07777) == 0;
}

// The new contents, synced, in a fresh temporary (old, when given, is the
// file it will replace).
bool WriteTemporary(const std::string& temp, const struct stat* old, const void* bytes,
                    size_t count) {
  if (unlink(temp.c_str()) != 0 && errno != ENOENT) return false;
  int fd = Disk().Create(temp, kNewFileMode);
  if (fd < 0) return false;
  bool written = (old == nullptr || KeepAttributes(fd, *old)) && WriteBinary(fd, bytes, count) &&
                 Disk().Sync(fd) == 0;
  int error = errno;
  if (close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  errno = error;
  return written;
}

bool SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = Disk().Sync(fd) == 0;
  int error = errno;
  close(fd);
  errno = error;
  return synced;
}

}  // namespace

bool ReplaceFile(std::string_view dos_path, const void* bytes, size_t count) {
  std::string target = FileBehindLinks(HostPath(dos_path));
  std::string temp = ReplacementPath(target);
  struct stat old;
  bool has_old = stat(target.c_str(), &old) == 0;
  if (!WriteTemporary(temp, has_old ? &old : nullptr, bytes, count) ||
      Disk().Rename(temp, target) != 0) {
    int error = errno;
    unlink(temp.c_str());
    errno = error;
    return false;
  }
  return SyncFolder(FolderOf(target));
}

}  // namespace kiv::platform
