// The system calls that put the door's files on disk and keep them there:
// creating a file, writing, cutting back, syncing and renaming. The file
// code of this layer makes them through Disk(), so that a test can put in
// calls that fail where it chooses (a full disk, a short write, a failed
// sync) and look at what the files hold afterwards. Each call answers as the
// system call of its name: its result, and errno set when it fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kiv::platform {

class DiskCalls {
 public:
  virtual ~DiskCalls() = default;
  // open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode).
  virtual int Create(const std::string& path, unsigned mode);
  virtual int64_t Write(int fd, const void* bytes, size_t count);
  virtual int64_t WriteAt(int fd, const void* bytes, size_t count, int64_t offset);
  virtual int Truncate(int fd, int64_t size);
  virtual int Sync(int fd);      // fsync: data and metadata (a folder: its entries)
  virtual int SyncData(int fd);  // fdatasync: data, and the size that reads it
  virtual int Rename(const std::string& from, const std::string& to);
};

// The calls in use: the system's own unless a test has put others in.
DiskCalls& Disk();
// Puts calls in place (nullptr: the system's) and returns those they replace,
// nullptr for the system's.
DiskCalls* UseDiskCalls(DiskCalls* calls);

}  // namespace kiv::platform
