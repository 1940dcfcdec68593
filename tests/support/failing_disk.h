// Disk calls that fail where a test says, over the platform's seam
// (platform/disk_calls.h): the calls are counted from 0 in the order they are
// made, and the one a test names fails with the errno it gives; writes can be
// cut short as on a disk that is filling up. Every other call is the system's.
// The calls are in use for the object's lifetime.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "platform/disk_calls.h"

namespace kiv::testing {

class FailingDisk : public platform::DiskCalls {
 public:
  FailingDisk();
  ~FailingDisk() override;
  FailingDisk(const FailingDisk&) = delete;
  FailingDisk& operator=(const FailingDisk&) = delete;

  // The call numbered index fails with error, having done nothing (as many
  // calls as a test names).
  void FailCall(size_t index, int error) { failures_[index] = error; }
  // Each write puts at most max_bytes on the disk.
  void CutWritesTo(size_t max_bytes) { max_write_ = max_bytes; }
  // The names of the calls made so far ("Create", "Write", "WriteAt",
  // "Truncate", "Sync", "SyncData", "Rename"), in order.
  const std::vector<std::string>& calls() const { return calls_; }

  int Create(const std::string& path, unsigned mode) override;
  int64_t Write(int fd, const void* bytes, size_t count) override;
  int64_t WriteAt(int fd, const void* bytes, size_t count, int64_t offset) override;
  int Truncate(int fd, int64_t size) override;
  int Sync(int fd) override;
  int SyncData(int fd) override;
  int Rename(const std::string& from, const std::string& to) override;

 private:
  // Counts the call; true, with errno set, when it is the one to fail.
  bool Fails(const char* name);

  platform::DiskCalls* previous_;
  std::vector<std::string> calls_;
  std::map<size_t, int> failures_;  // call index to errno
  size_t max_write_ = static_cast<size_t>(-1);
};

}  // namespace kiv::testing
