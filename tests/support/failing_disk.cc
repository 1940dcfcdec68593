#include "tests/support/failing_disk.h"

#include <algorithm>
#include <cerrno>

namespace kiv::testing {

FailingDisk::FailingDisk() : previous_(platform::UseDiskCalls(this)) {}

FailingDisk::~FailingDisk() { platform::UseDiskCalls(previous_); }

bool FailingDisk::Fails(const char* name) {
  calls_.emplace_back(name);
  auto failure = failures_.find(calls_.size() - 1);
  if (failure == failures_.end()) return false;
  errno = failure->second;
  return true;
}

int FailingDisk::Create(const std::string& path, unsigned mode) {
  return Fails("Create") ? -1 : DiskCalls::Create(path, mode);
}

int64_t FailingDisk::Write(int fd, const void* bytes, size_t count) {
  return Fails("Write") ? -1 : DiskCalls::Write(fd, bytes, std::min(count, max_write_));
}

int64_t FailingDisk::WriteAt(int fd, const void* bytes, size_t count, int64_t offset) {
  return Fails("WriteAt") ? -1 : DiskCalls::WriteAt(fd, bytes, std::min(count, max_write_), offset);
}

int FailingDisk::Truncate(int fd, int64_t size) {
  return Fails("Truncate") ? -1 : DiskCalls::Truncate(fd, size);
}

int FailingDisk::Sync(int fd) { return Fails("Sync") ? -1 : DiskCalls::Sync(fd); }

int FailingDisk::SyncData(int fd) { return Fails("SyncData") ? -1 : DiskCalls::SyncData(fd); }

int FailingDisk::Rename(const std::string& from, const std::string& to) {
  return Fails("Rename") ? -1 : DiskCalls::Rename(from, to);
}

}  // namespace kiv::testing
