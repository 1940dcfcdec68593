#include "shell/shell_config.h"

#include <cerrno>

namespace kiv::shell {

namespace {

constexpr size_t kBaseUserDirOffset = 0;
constexpr size_t kBaseUserDirSize = 256;
constexpr size_t kReservedOffset = 256;
constexpr size_t kMaxUserSizeOffset = 257;
constexpr size_t kLogUsersOffset = 261;
constexpr size_t kNextUserIdOffset = 262;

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
  if (!file.Open(path, kShellConfigSize)) return ConfigLoad::kNotOpenable;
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

}  // namespace kiv::shell
