// kiv.dat: the sysop's settings, one 264-byte record (record 0), written by
// kivcfg and read, with NextUserId advanced, by kiv. Layout (little-endian):
//   0  256  BaseUserDir  length byte and text (kivcfg ends it with a backslash)
// 256    1  reserved     written back as read
// 257    4  MaxUserSize  signed 32-bit, bytes a caller's directory may hold
// 261    1  LogUsers     1: keep kiv.log
// 262    2  NextUserId   unsigned 16-bit, the id of the next first-time caller
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/record_file.h"

namespace kiv::common {

constexpr size_t kShellConfigSize = 264;
constexpr char kConfigFileName[] = "kiv.dat";

struct ShellConfig {
  std::string BaseUserDir = "users\\";
  uint8_t Reserved = 0;
  int32_t MaxUserSize = 10000000;
  uint8_t LogUsers = 1;
  uint16_t NextUserId = 1;
  bool operator==(const ShellConfig&) const = default;
};

platform::Record EncodeShellConfig(const ShellConfig& config);
ShellConfig DecodeShellConfig(const platform::Record& record);

enum class ConfigLoad {
  kLoaded,
  kNotOpenable,  // missing, or not openable for reading
  kTooShort,     // shorter than one record
  kReadError,    // errno tells why
};

// Reads record 0 of the file into config (left as it is unless kLoaded).
ConfigLoad LoadShellConfig(std::string_view path, ShellConfig& config);
// Overwrites record 0 in place and syncs it, creating the file when it is
// missing; false with errno. A registration moves NextUserId this way: the
// door writes no file beside kiv.dat.
bool SaveShellConfig(std::string_view path, const ShellConfig& config);

// Writes config as the sysop's settings: record 0 of config_path, under the
// lock of the registry at registry_path, with the NextUserId that the file
// holds at that moment (config's own when it has no record yet); config takes
// that id. The file is replaced whole (platform/file_replace.h), so that a
// save that fails, on a full disk say, leaves the old kiv.dat. False with errno.
bool SaveSysopSettings(std::string_view registry_path, std::string_view config_path,
                       ShellConfig& config);

// The directory that a base user directory names, for the file functions: a
// base of nothing but separators is the door directory itself (where kiv
// starts), not the root; any other base is kept as it is.
std::string BaseDirPath(std::string_view base_user_dir);

}  // namespace kiv::common
