// The lock that guards kiv's caller registry, kivuser.dat, and the NextUserId
// in kiv.dat: kiv registers callers under it and kivcfg saves kiv.dat under
// it, so several nodes and the sysop's editor never hand out one id twice nor
// put back an id that a registration has moved on.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/record_file.h"

namespace kiv::common {

// kivuser.dat holds one record of this many bytes per registered caller.
constexpr size_t kUserEntrySize = 259;
constexpr char kUserFileName[] = "kivuser.dat";

// Opens the registry for reading and writing, creating it empty when missing,
// and takes its exclusive lock, held until registry is closed; false with errno.
bool OpenLockedRegistry(std::string_view registry_path, platform::RecordFile& registry);

// The same under the shared lock, for looking callers up: the nodes that find
// their callers do so side by side, and only a registration takes the
// exclusive lock (registry.LockExclusive()) for its id and its record.
bool OpenSharedRegistry(std::string_view registry_path, platform::RecordFile& registry);

// False, for a failed step of a registry or kiv.dat operation: errno becomes
// EIO when the failing call left it 0 (a short read), so that a failure never
// reads as success.
bool RegistryFailure();

}  // namespace kiv::common
