// The DOS view of the file system over POSIX calls.
//
// A DOS path is taken apart into components at "\" or "/"; each component is
// looked up in the directory built so far, first exactly, then without regard
// to case. From the first component that does not exist on, the rest of the
// path is kept as given, so that new files and directories get the names the
// program chose.
#include "platform/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "platform/ascii_case.h"
#include "platform/binary_file.h"

namespace kiv::platform {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }


bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// "X:" in front of a path names a drive; there is only one file system.
std::string_view DropDrive(std::string_view path) {
  bool letter =
      !path.empty() && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (letter && path.size() >= 2 && path[1] == ':') path.remove_prefix(2);
  return path;
}

std::vector<std::string_view> SplitComponents(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || IsSeparator(path[i])) {
      if (i > start) parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The name in directory dir that equals wanted without regard to case; the
// smallest in byte order when several do, so that the choice is stable.
bool FindNoCase(const std::string& dir, std::string_view wanted, std::string& found) {
  DirHandle d(opendir(dir.c_str()));
  if (!d) return false;
  bool any = false;
  while (dirent* e = readdir(d.get())) {
    std::string_view name = e->d_name;
    if (!EqualNoCase(name, wanted)) continue;
    if (!any || name < found) found = name;
    any = true;
  }
  return any;
}

std::string JoinPath(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

// The name of a search directory for opendir and friends.
std::string DirectoryOrCurrent(const std::string& host) { return host.empty() ? "." : host; }

bool IsDotOrDotDot(std::string_view name) { return name == "." || name == ".."; }

// A name as the DOS search sees it: the base, and the extension after the
// last "."; "." and ".." are bases without an extension.
struct NameParts {
  std::string_view base, extension;
};

NameParts SplitName(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || IsDotOrDotDot(name)) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// One part of a name against its part of the pattern, without regard to case.
// "?" is one character, or none once the part has ended (DOS pads a part with
// blanks, which "?" matches); "*" is the rest of the part, so that whatever
// follows it in the pattern's part is never looked at.
bool PartMatch(std::string_view pattern, std::string_view part) {
  size_t n = 0;
  for (const char p : pattern) {
    if (p == '*') return true;
    if (n == part.size()) {
      if (p != '?') return false;
      continue;
    }
    if (p != '?' && LowerAscii(p) != LowerAscii(part[n])) return false;
    ++n;
  }
  return n == part.size();
}

// path is the entry's name in the directory open on dir_fd (or any path with
// AT_FDCWD); name is its last part.
uint8_t AttributesOf(int dir_fd, const char* path, std::string_view name, const struct stat& st) {
  uint8_t a = 0;
  if (S_ISDIR(st.st_mode)) a |= attr::kDirectory;
  if (S_ISREG(st.st_mode)) a |= attr::kArchive;
  if (name.starts_with('.') && !IsDotOrDotDot(name)) a |= attr::kHidden;
  // Write permission on a directory means creating entries in it, not what
  // DOS's read-only bit says; a directory stays a plain directory entry.
  if (!S_ISDIR(st.st_mode) && faccessat(dir_fd, path, W_OK, 0) != 0) a |= attr::kReadOnly;
  return a;
}

// Which entries a search returns: hidden, system and directory entries only
// when the search asks for them; read-only and archive entries always.
bool SearchAccepts(uint8_t attributes, uint8_t mask) {
  constexpr uint8_t kSelective = attr::kHidden | attr::kSystem | attr::kDirectory;
  return (attributes & kSelective & ~mask) == 0;
}

// The packed form keeps even seconds; the file's own second, unless the time
// was clamped to the packed range.
uint8_t ExactSecond(std::time_t t, uint32_t dos_time) {
  LocalSeconds local = LocalTimeOf(t);
  if (local < kFirstDosTime || local >= kLastDosTime + std::chrono::seconds{2}) {
    return static_cast<uint8_t>(UnpackDosFields(dos_time).second);
  }
  return static_cast<uint8_t>((local - std::chrono::floor<std::chrono::minutes>(local)).count());
}

// One entry as a search returns it, every link followed: false when it is
// gone, a link that leads nowhere, or of a kind the search does not take.
bool DescribeEntry(int dir_fd, const char* path, std::string_view name, uint8_t mask,
                   DirEntry& entry) {
  struct stat st;
  if (fstatat(dir_fd, path, &st, 0) != 0) return false;
  entry.attributes = AttributesOf(dir_fd, path, name, st);
  if (!SearchAccepts(entry.attributes, mask)) {
    errno = ENOENT;
    return false;
  }
  entry.name = name;
  entry.size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
  entry.dos_time = ToDosDateTime(st.st_mtime);
  entry.write_second = ExactSecond(st.st_mtime, entry.dos_time);
  return true;
}

// A filespec taken apart: the host path of its directory part ("" for the
// current directory) and the pattern after it.
struct SearchParts {
  std::string dir;
  std::string_view pattern;
};

SearchParts SplitSearch(std::string_view filespec) {
  std::string_view path = DropDrive(filespec);
  const size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos) return {"", path};
  return {HostPath(path.substr(0, cut + 1)), path.substr(cut + 1)};
}

using FreedChars = std::unique_ptr<char, decltype(&std::free)>;

// The path with every link followed, or nothing (errno set).
std::optional<std::string> RealPath(const std::string& host) {
  FreedChars real(realpath(host.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

// Whether the resolved path real is base or lies below it.
bool Below(std::string_view real, std::string_view base) {
  if (real.substr(0, base.size()) != base) return false;
  return real.size() == base.size() || real[base.size()] == '/' || base == "/";
}

// Which entries of one directory lie inside a tree. The directory and the
// tree are resolved once; an entry that is no link lies where its directory
// does, so only the links are followed one by one.
class TreeTest {
 public:
  TreeTest(const std::string& dir, std::string_view dos_root)
      : root_(RealPath(HostPath(dos_root))), dir_(RealPath(DirectoryOrCurrent(dir))) {
    dir_inside_ = root_ && dir_ && Below(*dir_, *root_);
  }

  bool Holds(int dir_fd, const dirent& entry) const {
    const std::string_view name = entry.d_name;
    if (IsDotOrDotDot(name)) return true;  // the directory's own
    if (!root_ || !dir_) return false;
    if (!IsLink(dir_fd, entry)) return dir_inside_ || Below(JoinPath(*dir_, name), *root_);
    const std::optional<std::string> real = RealPath(JoinPath(*dir_, name));
    if (!real) return errno == ENOENT;  // leads nowhere: nothing is reached
    return Below(*real, *root_);
  }

 private:
  // The directory's own note of the entry's kind, asked of the entry only
  // where the file system keeps none.
  static bool IsLink(int dir_fd, const dirent& entry) {
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_LNK;
    struct stat st;
    return fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode);
  }

  std::optional<std::string> root_, dir_;
  bool dir_inside_ = false;
};

}  // namespace

std::string HostPath(std::string_view dos_path) {
  std::string_view path = DropDrive(dos_path);
  bool absolute = !path.empty() && IsSeparator(path[0]);
  std::string host = absolute ? "/" : "";
  if (!absolute && path.empty() && dos_path.size() != path.size()) return ".";  // "C:"

  bool resolving = true;
  for (std::string_view part : SplitComponents(path)) {
    if (resolving && !IsDotOrDotDot(part)) {
      std::string exact = JoinPath(host, part);
      struct stat st;
      std::string found;
      if (lstat(exact.c_str(), &st) == 0) {
        host = std::move(exact);
        continue;
      }
      if (FindNoCase(DirectoryOrCurrent(host), part, found)) {
        host = JoinPath(host, found);
        continue;
      }
      resolving = false;  // the rest of the path names what does not exist yet
    }
    host = JoinPath(host, part);
  }
  return host;
}

std::string CurrentDirectory() {
  std::string buf(256, '\0');
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return "";
    buf.resize(buf.size() * 2);
  }
  buf.resize(buf.find('\0'));
  if (buf.size() > 1 && buf.back() == '/') buf.pop_back();
  return buf;
}

bool ChangeDirectory(std::string_view dos_path) { return chdir(HostPath(dos_path).c_str()) == 0; }

// A directory already there counts as made: another node may have made it a
// moment ago for the same caller. Anything else in its place (a file, a
// symbolic link) stays a failure, EEXIST.
bool MakeDirectory(std::string_view dos_path) {
  std::string path = HostPath(dos_path);
  if (mkdir(path.c_str(), kNewDirectoryMode) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  errno = EEXIST;
  return false;
}

bool RemoveFile(std::string_view dos_path) { return RemoveFile(ResolvedPath(dos_path)); }

bool RemoveFile(const ResolvedPath& path) { return unlink(path.host().c_str()) == 0; }

bool RenameFile(std::string_view from, std::string_view to) {
  return RenameFile(ResolvedPath(from), ResolvedPath(to));
}

// A rename never replaces an existing file; POSIX rename() would, so the
// kernel is asked not to.
bool RenameFile(const ResolvedPath& from, const ResolvedPath& to) {
  const char* source = from.host().c_str();
  const char* target = to.host().c_str();
  if (renameat2(AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: test first, then rename.
  struct stat st;
  if (lstat(target, &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return std::rename(source, target) == 0;
}

namespace {

// Whether the resolved path real is dos_root or lies below it.
bool RealPathInside(std::string_view real, std::string_view dos_root) {
  const std::optional<std::string> root = RealPath(HostPath(dos_root));
  return root && Below(real, *root);
}

}  // namespace

bool ResolvesInside(std::string_view dos_path, std::string_view dos_root) {
  return ResolvesInside(ResolvedPath(dos_path), dos_root);
}

bool ResolvesInside(const ResolvedPath& path, std::string_view dos_root) {
  const std::optional<std::string> real = RealPath(path.host());
  if (!real) return errno == ENOENT;  // a name of nothing, or a link that leads nowhere
  return RealPathInside(*real, dos_root);
}

bool OpenedInside(int fd, std::string_view dos_root) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::array<char, PATH_MAX> name;
  const ssize_t n = readlink(link.c_str(), name.data(), name.size());
  if (n < 0 || static_cast<size_t>(n) >= name.size()) return n < 0 && errno == ENOENT;
  return RealPathInside(std::string_view(name.data(), static_cast<size_t>(n)), dos_root);
}

bool HasWildcard(std::string_view path) {
  return path.find_first_of("*?") != std::string_view::npos;
}

bool IsDirectory(std::string_view dos_path) {
  struct stat st;
  return stat(HostPath(dos_path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A wildcard names no file here: a name holding one is not even looked for.
bool IsReadableFile(std::string_view dos_path) {
  if (HasWildcard(dos_path)) {
    errno = ENOENT;
    return false;
  }
  return IsReadableFile(ResolvedPath(dos_path));
}

bool IsReadableFile(const ResolvedPath& path) {
  int fd = OpenBinaryRead(path);
  if (fd < 0) return false;
  CloseBinary(fd);
  errno = 0;
  return true;
}

bool IsWritableFile(std::string_view dos_path) {
  if (HasWildcard(dos_path)) {
    errno = ENOENT;
    return false;
  }
  return IsWritableFile(ResolvedPath(dos_path));
}

bool IsWritableFile(const ResolvedPath& path) {
  const char* host = path.host().c_str();
  struct stat st;
  if (stat(host, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
    return false;
  }
  return access(host, W_OK) == 0;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  const size_t dot = pattern.rfind('.');
  if (dot == std::string_view::npos) return PartMatch(pattern, name);
  const NameParts parts = SplitName(name);
  return PartMatch(pattern.substr(0, dot), parts.base) &&
         PartMatch(pattern.substr(dot + 1), parts.extension);
}

// One pass over the directory: each entry whose name matches is described
// (one stat, and one access test for what is no directory) and, with a tree
// to keep within, tested against it, which costs more only for links.
bool FindFiles(std::string_view filespec, uint8_t attribute_mask, std::vector<DirEntry>& out,
               std::string_view within) {
  out.clear();
  const SearchParts search = SplitSearch(filespec);
  DirHandle d(opendir(DirectoryOrCurrent(search.dir).c_str()));
  if (!d) return false;
  const int dir_fd = dirfd(d.get());
  std::optional<TreeTest> tree;
  if (!within.empty()) tree.emplace(search.dir, within);

  DirEntry entry;
  for (;;) {
    errno = 0;
    const dirent* e = readdir(d.get());
    if (e == nullptr) break;
    if (!WildcardMatch(search.pattern, e->d_name)) continue;
    if (!DescribeEntry(dir_fd, e->d_name, e->d_name, attribute_mask, entry)) continue;
    if (tree && !tree->Holds(dir_fd, *e)) continue;
    out.push_back(std::move(entry));
  }
  if (errno != 0) return false;

  // "." and ".." first, in that order, then the names in byte order.
  std::ranges::sort(out, {}, [](const DirEntry& e) {
    return std::pair(!IsDotOrDotDot(e.name), std::string_view(e.name));
  });
  return true;
}

bool FindExactly(std::string_view dos_path, uint8_t attribute_mask, DirEntry& out) {
  const SearchParts search = SplitSearch(dos_path);
  if (search.pattern.empty()) {
    errno = ENOENT;
    return false;
  }
  const std::string path =
      search.dir.empty() ? std::string(search.pattern) : JoinPath(search.dir, search.pattern);
  return DescribeEntry(AT_FDCWD, path.c_str(), search.pattern, attribute_mask, out);
}

int64_t FreeSpace(std::string_view dos_path) {
  struct statvfs vfs;
  if (statvfs(DirectoryOrCurrent(HostPath(dos_path)).c_str(), &vfs) != 0) return -1;
  return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

std::optional<DiskSpace> DiskSpaceOf(std::string_view dos_path) {
  struct statvfs vfs;
  if (statvfs(DirectoryOrCurrent(HostPath(dos_path)).c_str(), &vfs) != 0) return std::nullopt;
  const auto unit = static_cast<int64_t>(vfs.f_frsize);
  return DiskSpace{static_cast<int64_t>(vfs.f_bavail) * unit,
                   static_cast<int64_t>(vfs.f_blocks) * unit};
}

}  // namespace kiv::platform
