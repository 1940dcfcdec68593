#include "common/registry_lock.h"

#include <cerrno>

namespace kiv::common {

bool OpenLockedRegistry(std::string_view registry_path, platform::RecordFile& registry) {
  return registry.Open(registry_path, kUserEntrySize,
                       platform::RecordFile::Mode::kCreateIfMissing) &&
         registry.LockExclusive();
}

bool OpenSharedRegistry(std::string_view registry_path, platform::RecordFile& registry) {
  return registry.Open(registry_path, kUserEntrySize,
                       platform::RecordFile::Mode::kCreateIfMissing) &&
         registry.LockShared();
}

bool RegistryFailure() {
  if (errno == 0) errno = EIO;
  return false;
}

}  // namespace kiv::common
