#include "shell/user_registry.h"

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "common/text_helpers.h"
#include "platform/dos_files.h"

namespace kiv::shell {

using common::ConfigLoad;
using common::ShellConfig;

namespace {

constexpr size_t kUserNameOffset = 0;
constexpr size_t kUserNameSize = 256;
constexpr size_t kUserIdOffset = 256;
constexpr size_t kReservedOffset = 258;

using common::RegistryFailure;

// A failure on the file at path, which failed_file (when given) is told.
UserLookup Failed(std::string_view path, std::string* failed_file) {
  RegistryFailure();
  if (failed_file) *failed_file = path;
  return UserLookup::kFailed;
}

constexpr size_t kIdCount = 65536;
constexpr uint16_t kFirstId = 1;
constexpr uint16_t kLastId = 65535;

// The id after id, rounding from the last back to the first: 0 is never given,
// so a wrapped NextUserId does not start a second caller numbered 0.
uint16_t FollowingId(uint16_t id) {
  return id >= kLastId ? kFirstId : static_cast<uint16_t>(id + 1);
}

// The first entry named name, when there is one; false on a read error. Until
// a match, the ids of the records read are marked in taken, so that without a
// match taken holds every id of the registry.
bool FindUser(const platform::RecordFile& registry, std::string_view name, UserEntry& found,
              bool& matched, std::vector<bool>& taken) {
  matched = false;
  int64_t count = registry.RecordCount();
  if (count < 0) return RegistryFailure();
  platform::Record record;
  for (int64_t index = 0; index < count; ++index) {
    if (!registry.Read(index, record)) return RegistryFailure();
    UserEntry entry = DecodeUserEntry(record);
    if (entry.UserName == name) {
      found = entry;
      matched = true;
      return true;
    }
    taken[entry.UserId] = true;
  }
  return true;
}

// The first id from next on that no record holds and whose directory does not
// exist: a directory left by a caller whose record is gone, or made for
// someone else, is never handed to a new caller.
std::optional<uint16_t> FreeId(const std::vector<bool>& taken, std::string_view base_user_dir,
                               uint16_t next) {
  uint16_t id = next < kFirstId ? kFirstId : next;
  for (size_t tried = 0; tried < kLastId; ++tried, id = FollowingId(id)) {
    if (!taken[id] && !platform::IsDirectory(CallerDirPath(base_user_dir, id))) return id;
  }
  return std::nullopt;
}

UserLookup RegisterUser(platform::RecordFile& registry, std::string_view registry_path,
                        std::string_view config_path, std::string_view name,
                        const std::vector<bool>& taken, ShellConfig& config, UserEntry& user,
                        std::string* failed_file) {
  // Another node, or the sysop's kivcfg, may have written kiv.dat since this
  // one loaded it.
  ShellConfig current;
  errno = 0;
  if (common::LoadShellConfig(config_path, current) != ConfigLoad::kLoaded) {
    return Failed(config_path, failed_file);
  }
  std::optional<uint16_t> id = FreeId(taken, current.BaseUserDir, current.NextUserId);
  if (!id) return UserLookup::kRegistryFull;
  user = UserEntry{std::string(name), *id, 0};
  // kiv.dat first: a kiv.dat this node may not write leaves the registry as it
  // was, and a registration cut short after it costs an id, never a caller.
  current.NextUserId = FollowingId(*id);
  if (!common::SaveShellConfig(config_path, current)) return Failed(config_path, failed_file);
  if (!registry.Append(EncodeUserEntry(user))) return Failed(registry_path, failed_file);
  config = current;
  return UserLookup::kRegistered;
}

// The registry for update or, where this node may only read it (a door
// directory kept read-only), for reading: write_error then holds why it could
// not be opened for update, which is what a registration fails with.
bool OpenRegistry(std::string_view path, platform::RecordFile& registry, int& write_error) {
  write_error = 0;
  if (common::OpenLockedRegistry(path, registry)) return true;
  if (errno != EACCES && errno != EPERM && errno != EROFS) return false;
  write_error = errno;
  if (registry.Open(path, kUserEntrySize, platform::RecordFile::Mode::kReadOnly) &&
      registry.LockExclusive()) {
    return true;
  }
  errno = write_error;
  return false;
}

}  // namespace

platform::Record EncodeUserEntry(const UserEntry& entry) {
  platform::Record record(kUserEntrySize, 0);
  platform::PutShortString(record, kUserNameOffset, kUserNameSize, entry.UserName);
  platform::PutU16(record, kUserIdOffset, entry.UserId);
  platform::PutU8(record, kReservedOffset, 0);
  return record;
}

UserEntry DecodeUserEntry(const platform::Record& record) {
  UserEntry entry;
  entry.UserName = platform::GetShortString(record, kUserNameOffset, kUserNameSize);
  entry.UserId = platform::GetU16(record, kUserIdOffset);
  entry.Reserved = platform::GetU8(record, kReservedOffset);
  return entry;
}

std::string CallerDirPath(std::string_view base_user_dir, uint16_t id) {
  return common::BaseDirPath(base_user_dir) + common::NumText(id);
}

UserLookup FindOrRegisterUser(std::string_view registry_path, std::string_view config_path,
                              std::string_view name, ShellConfig& config, UserEntry& user,
                              std::string* failed_file) {
  // Names are compared as stored: cut to the field's 255 characters.
  std::string_view stored_name = name.substr(0, common::kMaxText);
  platform::RecordFile registry;
  int write_error = 0;
  if (!OpenRegistry(registry_path, registry, write_error))
    return Failed(registry_path, failed_file);
  bool matched = false;
  std::vector<bool> taken(kIdCount, false);
  if (!FindUser(registry, stored_name, user, matched, taken))
    return Failed(registry_path, failed_file);
  if (matched) return UserLookup::kKnown;
  if (write_error != 0) {
    errno = write_error;
    return Failed(registry_path, failed_file);
  }
  return RegisterUser(registry, registry_path, config_path, stored_name, taken, config, user,
                      failed_file);
}

}  // namespace kiv::shell
