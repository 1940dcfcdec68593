// The DOS view of the file system. "\" and "/" both separate, a leading drive
// "X:" is dropped, a path that begins with a separator is absolute, anything
// else is taken from the current directory. Existing names are found without
// regard to case, one component at a time (an exact match first); names that
// do not exist are made as given. Every call that can fail returns false (or
// -1) and leaves errno set.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_time.h"

namespace kiv::platform {

namespace attr {
constexpr uint8_t kReadOnly = 0x01;   // the process may not write the file
constexpr uint8_t kHidden = 0x02;     // the name begins with "." (not "." and "..")
constexpr uint8_t kSystem = 0x04;
constexpr uint8_t kVolume = 0x08;
constexpr uint8_t kDirectory = 0x10;
constexpr uint8_t kArchive = 0x20;    // every regular file
}  // namespace attr

// The modes of what the door creates, before the umask: callers' files and
// directories, kiv.dat, kivuser.dat and kiv.log are the BBS's (owner and
// group), never the world's.
constexpr unsigned kNewDirectoryMode = 0750;
constexpr unsigned kNewFileMode = 0640;

// The host path that a DOS path names.
std::string HostPath(std::string_view dos_path);

// A DOS path looked up once: the host path HostPath gives for it. A command
// that asks several things of one file resolves its name once and asks with
// this, which the calls below take as it is: a name spelt as stored costs no
// scan of its directory, any other one scan, whatever the command asks.
class ResolvedPath {
 public:
  explicit ResolvedPath(std::string_view dos_path) : host_(HostPath(dos_path)) {}
  const std::string& host() const { return host_; }

 private:
  std::string host_;
};

std::string CurrentDirectory();  // as the system reports it, no trailing separator
bool ChangeDirectory(std::string_view dos_path);
// A directory that already exists is success.
bool MakeDirectory(std::string_view dos_path);
bool RemoveFile(std::string_view dos_path);
bool RemoveFile(const ResolvedPath& path);
bool RenameFile(std::string_view from, std::string_view to);
bool RenameFile(const ResolvedPath& from, const ResolvedPath& to);

bool IsDirectory(std::string_view dos_path);
// An existing regular file that the process can open for reading.
bool IsReadableFile(std::string_view dos_path);
bool IsReadableFile(const ResolvedPath& path);
// An existing regular file that the process may write: what DOS's read-only
// attribute says, whatever the directory allows (unlink only asks the directory).
bool IsWritableFile(std::string_view dos_path);
bool IsWritableFile(const ResolvedPath& path);

// Whether what dos_path names lies, every symbolic link followed, inside the
// directory dos_root (or is it). A path that names nothing is inside: nothing
// outside can be reached through it (new files are created exclusively).
bool ResolvesInside(std::string_view dos_path, std::string_view dos_root);
bool ResolvesInside(const ResolvedPath& path, std::string_view dos_root);
// Whether the file open on fd lies inside dos_root, by the kernel's own name
// of it: a link swapped in between a path's check and its open is caught
// here. True when the kernel gives no name (no /proc).
bool OpenedInside(int fd, std::string_view dos_root);

// True when the path holds a wildcard, "*" or "?".
bool HasWildcard(std::string_view path);
// The DOS search's match, without regard to case. A pattern with a "." matches
// a name's base and extension apart (the extension follows the name's last
// "."; "." and ".." have none); one without is matched against the whole
// name. In each part "?" is one character, or none past the part's end, and
// "*" is the rest of the part: "*.*" and "*" match every name, "*." the names
// without an extension, "A?.TXT" A.TXT too, "A*B.TXT" any A*.TXT.
bool WildcardMatch(std::string_view pattern, std::string_view name);

struct DirEntry {
  std::string name;       // as stored on disk
  uint8_t attributes = 0;
  int64_t size = 0;
  uint32_t dos_time = 0;  // packed DOS date-time (platform/dos_time.h)
  uint8_t write_second = 0;  // 0..59: the second that dos_time rounds down to even
};

// The entries of the directory that filespec's directory part names whose names
// match its last part, sorted by name; "." and ".." come first when the pattern
// matches them. Hidden and directory entries are returned only when their bits
// are in attribute_mask; false with errno when the directory cannot be read.
// Given a directory within, the entries that do not lie inside it (as
// ResolvesInside says) are left out, "." and ".." excepted: the directory is
// resolved once, and only the entries that are symbolic links one by one.
bool FindFiles(std::string_view filespec, uint8_t attribute_mask, std::vector<DirEntry>& out,
               std::string_view within = {});
// The entry that dos_path's last part names as spelt, as FindFiles gives it,
// without reading the directory; false (errno set) when no entry has that
// exact name or the search does not take it.
bool FindExactly(std::string_view dos_path, uint8_t attribute_mask, DirEntry& out);

// Bytes free on the file system holding dos_path; -1 with errno on failure.
int64_t FreeSpace(std::string_view dos_path);
// Bytes free (to an unprivileged user) and the size of the file system
// holding dos_path, from one look; nothing (errno set) on failure.
struct DiskSpace {
  int64_t free = 0;
  int64_t total = 0;
};
std::optional<DiskSpace> DiskSpaceOf(std::string_view dos_path);

}  // namespace kiv::platform
