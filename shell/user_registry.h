// kivuser.dat: one 259-byte record per registered caller, in order of
// registration, no header (little-endian):
//   0  256  UserName  length byte and text ("First Last"), zero after the text
// 256    2  UserId    unsigned 16-bit; its decimal text names the caller's directory
// 258    1  reserved  written as 0
// Several nodes may register callers at the same moment: the search and the
// registration run under an exclusive lock on kivuser.dat, and the next id is
// read from kiv.dat under that lock, so every caller gets one record and one id.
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

struct UserLookup {
  UserEntry user;
  bool first_time = false;
};

// Finds the caller named name in the registry (the first matching record
// wins) or registers them: the id is NextUserId of kiv.dat's record 0 read
// afresh under the lock, the new record is appended and kiv.dat is rewritten
// with NextUserId + 1 (16-bit, wrapping); config becomes that record. The
// registry is created empty when missing. False with errno when a file
// operation fails.
bool FindOrRegisterUser(std::string_view registry_path, std::string_view config_path,
                        std::string_view name, ShellConfig& config, UserLookup& result);

}  // namespace kiv::shell
