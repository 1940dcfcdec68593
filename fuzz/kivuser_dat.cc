// kivuser.dat on any bytes: the record codec round-trips (name and id), and the registry
// search (and the registration it may lead to) copes with any file, a torn
// last record included. The first line of the input is the caller's name.
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/shell_config.h"
#include "fuzz_support.h"
#include "platform/disk_calls.h"
#include "shell/user_registry.h"

namespace {

// The scratch files need not survive a crash, and a sync per record would
// cost the fuzzer most of its executions.
class UnsyncedDisk : public kiv::platform::DiskCalls {
 public:
  int Sync(int) override { return 0; }
  int SyncData(int) override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kiv;
  static UnsyncedDisk unsynced;
  platform::UseDiskCalls(&unsynced);
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t name_end = std::min(input.find('\n'), input.size());
  const std::string name(input.substr(0, name_end));
  const std::string registry(input.substr(std::min(name_end + 1, input.size())));

  const platform::Record record(registry.begin(), registry.end());
  // The reserved byte is written as 0 whatever was read.
  shell::UserEntry decoded = shell::DecodeUserEntry(record);
  decoded.Reserved = 0;
  if (shell::DecodeUserEntry(shell::EncodeUserEntry(decoded)) != decoded) std::abort();

  testing::TempDir& dir = fuzz::Scratch();
  dir.WriteFile(shell::kUserFileName, registry);
  common::ShellConfig config;
  config.BaseUserDir = dir.path() + "/users/";  // not there: every id's directory is free
  const std::string config_path = dir / common::kConfigFileName;
  if (!common::SaveShellConfig(config_path, config)) std::abort();
  shell::UserEntry user;
  fuzz::Survive([&] {
    shell::FindOrRegisterUser(dir / shell::kUserFileName, config_path, name, config, user);
  });
  return 0;
}
