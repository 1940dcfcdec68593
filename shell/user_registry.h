// kivuser.dat: one 259-byte record per registered caller, in order of
// registration, no header (little-endian):
//   0  256  UserName  length byte and text ("First Last"), zero after the text
// 256    2  UserId    unsigned 16-bit; its decimal text names the caller's directory
// 258    1  reserved  written as 0
// Several nodes may look up and register callers at the same moment: the
// search runs under a shared lock on kivuser.dat, so known callers are found
// side by side; a registration takes the exclusive lock, looks at the records
// appended meanwhile, and reads the next id from kiv.dat under it, so every
// caller gets one record and one id.
// kivcfg writes kiv.dat under the same lock (common/registry_lock.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/registry_lock.h"
#include "common/shell_config.h"
#include "platform/record_file.h"

namespace kiv::shell {

using common::kUserEntrySize;
using common::kUserFileName;

struct UserEntry {
  std::string UserName;
  uint16_t UserId = 0;
  uint8_t Reserved = 0;
  bool operator==(const UserEntry&) const = default;
};

platform::Record EncodeUserEntry(const UserEntry& entry);
UserEntry DecodeUserEntry(const platform::Record& record);

// The caller's directory: common::BaseDirPath followed by the id's decimal text.
std::string CallerDirPath(std::string_view base_user_dir, uint16_t id);

enum class UserLookup {
  kKnown,         // found in the registry
  kRegistered,    // a first-time caller, registered now
  kRegistryFull,  // a first-time caller, but no id is free; nothing was written
  kFailed,        // a file operation failed; errno tells why, failed_file on which
};

// Finds the caller named name in the registry (the first matching record
// wins) or registers them. A new caller's id is the first free one from
// NextUserId of kiv.dat's record 0, read afresh under the lock: ids run 1 to
// 65535 and round back to 1, and an id is free when no record holds it and
// its directory does not exist (relative to the current directory). The new
// record is appended and kiv.dat is rewritten with NextUserId just past that
// id; config becomes that record. The registry is created empty when missing.
// On kFailed, failed_file (when given) is the path of the file that failed.
UserLookup FindOrRegisterUser(std::string_view registry_path, std::string_view config_path,
                              std::string_view name, common::ShellConfig& config, UserEntry& user,
                              std::string* failed_file = nullptr);

}  // namespace kiv::shell
