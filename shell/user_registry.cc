#include "shell/user_registry.h"

#include <cerrno>

#include "shell/text_helpers.h"

namespace kiv::shell {

namespace {

constexpr size_t kUserNameOffset = 0;
constexpr size_t kUserNameSize = 256;
constexpr size_t kUserIdOffset = 256;
constexpr size_t kReservedOffset = 258;

// A failing call that left errno 0 (a short read) still must not look like success.
bool Fail() {
  if (errno == 0) errno = EIO;
  return false;
}

// The first entry named name, when there is one; false on a read error.
bool FindUser(const platform::RecordFile& registry, std::string_view name, UserEntry& found,
              bool& matched) {
  matched = false;
  int64_t count = registry.RecordCount();
  if (count < 0) return Fail();
  platform::Record record;
  for (int64_t index = 0; index < count; ++index) {
    if (!registry.Read(index, record)) return Fail();
    UserEntry entry = DecodeUserEntry(record);
    if (entry.UserName == name) {
      found = entry;
      matched = true;
      return true;
    }
  }
  return true;
}

bool RegisterUser(platform::RecordFile& registry, std::string_view config_path,
                  std::string_view name, ShellConfig& config, UserEntry& user) {
  // Another node may have registered a caller since this one loaded kiv.dat.
  ShellConfig current;
  errno = 0;
  if (LoadShellConfig(config_path, current) != ConfigLoad::kLoaded) return Fail();
  user = UserEntry{std::string(name), current.NextUserId, 0};
  if (!registry.Append(EncodeUserEntry(user))) return Fail();
  current.NextUserId = static_cast<uint16_t>(current.NextUserId + 1);
  if (!SaveShellConfig(config_path, current)) return Fail();
  config = current;
  return true;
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

bool FindOrRegisterUser(std::string_view registry_path, std::string_view config_path,
                        std::string_view name, ShellConfig& config, UserLookup& result) {
  // Names are compared as stored: cut to the field's 255 characters.
  std::string_view stored_name = name.substr(0, kMaxText);
  platform::RecordFile registry;
  if (!registry.Open(registry_path, kUserEntrySize, platform::RecordFile::Mode::kCreateIfMissing)) {
    return Fail();
  }
  if (!registry.LockExclusive()) return Fail();
  bool matched = false;
  if (!FindUser(registry, stored_name, result.user, matched)) return false;
  result.first_time = !matched;
  if (matched) return true;
  return RegisterUser(registry, config_path, stored_name, config, result.user);
}

}  // namespace kiv::shell
