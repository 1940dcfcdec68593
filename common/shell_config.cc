#include "common/shell_config.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "common/registry_lock.h"
#include "platform/file_replace.h"
#include "platform/text_file.h"

namespace kiv::common {

namespace {

constexpr size_t kBaseUserDirOffset = 0;
constexpr size_t kBaseUserDirSize = 256;
constexpr size_t kReservedOffset = 256;
constexpr size_t kMaxUserSizeOffset = 257;
constexpr size_t kLogUsersOffset = 261;
constexpr size_t kNextUserIdOffset = 262;

// kiv.dat replaced whole by the new record 0 and whatever followed the old
// one (nothing, in a kiv.dat these programs wrote): the bytes that writing the
// record in place would leave, and a save that fails leaves the old file.
bool ReplaceShellConfig(std::string_view path, const ShellConfig& config) {
  std::string old_bytes;
  if (!platform::ReadFileBytes(path, old_bytes)) old_bytes.clear();
  platform::Record record = EncodeShellConfig(config);
  std::string bytes(record.begin(), record.end());
  bytes += old_bytes.substr(std::min(old_bytes.size(), bytes.size()));
  return platform::ReplaceFile(path, bytes.data(), bytes.size());
}

}  // namespace

platform::Record EncodeShellConfig(const ShellConfig& config) {
  platform::Record record(kShellConfigSize, 0);
  platform::PutShortString(record, kBaseUserDirOffset, kBaseUserDirSize, config.BaseUserDir);
  platform::PutU8(record, kReservedOffset, config.Reserved);
  platform::PutI32(record, kMaxUserSizeOffset, config.MaxUserSize);
  platform::PutU8(record, kLogUsersOffset, config.LogUsers);
  platform::PutU16(record, kNextUserIdOffset, config.NextUserId);
  return record;
}

ShellConfig DecodeShellConfig(const platform::Record& record) {
  ShellConfig config;
  config.BaseUserDir = platform::GetShortString(record, kBaseUserDirOffset, kBaseUserDirSize);
  config.Reserved = platform::GetU8(record, kReservedOffset);
  config.MaxUserSize = platform::GetI32(record, kMaxUserSizeOffset);
  config.LogUsers = platform::GetU8(record, kLogUsersOffset);
  config.NextUserId = platform::GetU16(record, kNextUserIdOffset);
  return config;
}

ConfigLoad LoadShellConfig(std::string_view path, ShellConfig& config) {
  platform::RecordFile file;
  // Read-only: a door directory the callers' nodes may only read still serves
  // known callers.
  if (!file.Open(path, kShellConfigSize, platform::RecordFile::Mode::kReadOnly)) {
    return ConfigLoad::kNotOpenable;
  }
  // kivcfg leaves an empty kiv.dat when its first run ends without saving.
  if (file.RecordCount() < 1) return ConfigLoad::kTooShort;
  platform::Record record;
  if (!file.Read(0, record)) {
    if (errno == 0) return ConfigLoad::kTooShort;
    return ConfigLoad::kReadError;
  }
  config = DecodeShellConfig(record);
  return ConfigLoad::kLoaded;
}

bool SaveShellConfig(std::string_view path, const ShellConfig& config) {
  platform::RecordFile file;
  if (!file.Open(path, kShellConfigSize, platform::RecordFile::Mode::kCreateIfMissing)) {
    return false;
  }
  return file.Write(0, EncodeShellConfig(config));
}

bool SaveSysopSettings(std::string_view registry_path, std::string_view config_path,
                       ShellConfig& config) {
  platform::RecordFile registry;
  if (!OpenLockedRegistry(registry_path, registry)) return RegistryFailure();
  ShellConfig on_disk;
  errno = 0;
  switch (LoadShellConfig(config_path, on_disk)) {
    case ConfigLoad::kLoaded:
      config.NextUserId = on_disk.NextUserId;
      break;
    case ConfigLoad::kNotOpenable:
    case ConfigLoad::kTooShort:
      break;
    case ConfigLoad::kReadError:
      return RegistryFailure();
  }
  return ReplaceShellConfig(config_path, config) || RegistryFailure();
}

std::string BaseDirPath(std::string_view base_user_dir) {
  if (!base_user_dir.empty() && base_user_dir.find_first_not_of("\\/") == std::string_view::npos) {
    return ".\\";
  }
  return std::string(base_user_dir);
}

}  // namespace kiv::common
