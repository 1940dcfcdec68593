/*
 * Passes disk operations straight to POSIX through virtual methods; one process-wide pointer, null
 * by default, decides which object Disk() hands out.
 */
#include "platform/disk_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace kiv::platform {

namespace {

DiskCalls system_calls;
DiskCalls* current_calls = nullptr;

}  // namespace

int DiskCalls::Create(const std::string& path, unsigned mode) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

// May write fewer bytes than count without failing; no retry happens here, so the caller must
// compare the result.
int64_t DiskCalls::Write(int fd, const void* bytes, size_t count) {
  return write(fd, bytes, count);
}

int64_t DiskCalls::WriteAt(int fd, const void* bytes, size_t count, int64_t offset) {
  return pwrite(fd, bytes, count, static_cast<off_t>(offset));
}

int DiskCalls::Truncate(int fd, int64_t size) { return ftruncate(fd, static_cast<off_t>(size)); }

int DiskCalls::Sync(int fd) { return fsync(fd); }

int DiskCalls::SyncData(int fd) { return fdatasync(fd); }

int DiskCalls::Rename(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str());
}

DiskCalls& Disk() { return current_calls != nullptr ? *current_calls : system_calls; }

// Only the pointer is kept, so calls must outlive its use; passing the returned value back
// restores the earlier state, even when nested.
DiskCalls* UseDiskCalls(DiskCalls* calls) {
  DiskCalls* previous = current_calls;
  current_calls = calls;
  return previous;
}

}  // namespace kiv::platform
