// kivuser.dat: one 259-byte record per registered caller, in order of
// registration, no header (little-endian):
//   0  256  UserName  length byte and text ("First Last"), zero after the text
// 256    2  UserId    unsigned 16-bit; its decimal text names the caller's directory
// 258    1  reserved  written as 0
// Several nodes may register callers at the same moment: the search and the
// registration run under an exclusive lock on kivuser.dat, and the next id is
// read from kiv.dat under that lock, so every caller gets one record and one id.
// kivcfg writes kiv.dat under the same lock, so that it never puts back a
// NextUserId that a registration has moved on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/record_file.h"
#include "shell/shell_config.h"

namespace kiv::shell {

constexpr size_t kUserEntrySize = 259;
constexpr char kUserFileName[] = "kivuser.dat";

struct UserEntry {
  std::string UserName;
  uint16_t UserId = 0;
  uint8_t Reserved = 0;
  bool operator==(const UserEntry&) const = default;
};

platform::Record EncodeUserEntry(const UserEntry& entry);
UserEntry DecodeUserEntry(const platform::Record& record);

// The directory that a base user directory names, for the file functions: a
// base of nothing but separators is the door directory itself (where kiv
// starts), not the root; any other base is kept as it is.
std::string BaseDirPath(std::string_view base_user_dir);
// The caller's directory: BaseDirPath followed by the id's decimal text.
std::string CallerDirPath(std::string_view base_user_dir, uint16_t id);

enum class UserLookup {
  kKnown,         // found in the registry
  kRegistered,    // a first-time caller, registered now
  kRegistryFull,  // a first-time caller, but no id is free; nothing was written
  kFailed,        // a file operation failed; errno tells why
};

// Finds the caller named name in the registry (the first matching record
// wins) or registers them. A new caller's id is the first free one from
// NextUserId of kiv.dat's record 0, read afresh under the lock: ids run 1 to
// 65535 and round back to 1, and an id is free when no record holds it and
// its directory does not exist (relative to the current directory). The new
// record is appended and kiv.dat is rewritten with NextUserId just past that
// id; config becomes that record. The registry is created empty when missing.
UserLookup FindOrRegisterUser(std::string_view registry_path, std::string_view config_path,
                              std::string_view name, ShellConfig& config, UserEntry& user);

// Writes config as kiv.dat's record 0, under the registry's lock, keeping the
// NextUserId that kiv.dat holds at that moment (config's own when kiv.dat has
// no record yet); config takes that id. False with errno.
bool SaveSysopSettings(std::string_view registry_path, std::string_view config_path,
                       ShellConfig& config);

}  // namespace kiv::shell
