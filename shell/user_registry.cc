#include "shell/user_registry.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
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

// A look through the registry for one name: the first record that holds it
// and, until then, the ids of the records passed, so that without a match
// taken holds every id of the registry.
struct Search {
  explicit Search(std::string_view wanted) : name(wanted), taken(kIdCount, false) {}
  std::string_view name;
  std::vector<bool> taken;
  std::optional<UserEntry> found;
  int64_t end = 0;  // the records looked at so far
};

// The stored name's bytes against name's, the length byte first: most
// records differ there, and none is decoded to be compared.
bool HoldsName(const uint8_t* record, std::string_view name) {
  return record[kUserNameOffset] == name.size() &&
         std::memcmp(record + kUserNameOffset + 1, name.data(), name.size()) == 0;
}

uint16_t IdOf(const uint8_t* record) {
  return static_cast<uint16_t>(record[kUserIdOffset] | record[kUserIdOffset + 1] << 8);
}

// Takes the search on from the records it has looked at to the end of the
// registry, or to the match; false on a read error.
bool Continue(const platform::RecordFile& registry, Search& search) {
  auto visit = [&search](int64_t, std::span<const uint8_t> records) {
    for (size_t at = 0; at < records.size(); at += kUserEntrySize) {
      const uint8_t* record = records.data() + at;
      if (HoldsName(record, search.name)) {
        search.found = DecodeUserEntry(platform::Record(record, record + kUserEntrySize));
        return false;
      }
      search.taken[IdOf(record)] = true;
    }
    return true;
  };
  return registry.Scan(search.end, visit, search.end) || RegistryFailure();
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
  if (common::OpenSharedRegistry(path, registry)) return true;
  if (errno != EACCES && errno != EPERM && errno != EROFS) return false;
  write_error = errno;
  if (registry.Open(path, kUserEntrySize, platform::RecordFile::Mode::kReadOnly) &&
      registry.LockShared()) {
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
  Search search(stored_name);
  if (!Continue(registry, search)) return Failed(registry_path, failed_file);
  if (!search.found) {
    if (write_error != 0) {
      errno = write_error;
      return Failed(registry_path, failed_file);
    }
    // Between the shared lock and the exclusive one, other nodes may have
    // registered callers, this one among them: their records are looked at
    // before an id is chosen.
    if (!registry.LockExclusive() || !Continue(registry, search))
      return Failed(registry_path, failed_file);
  }
  if (search.found) {
    user = *search.found;
    return UserLookup::kKnown;
  }
  return RegisterUser(registry, registry_path, config_path, stored_name, search.taken, config, user,
                      failed_file);
}

}  // namespace kiv::shell
