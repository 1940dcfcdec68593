// kiv.dat's record codec and loader on any bytes: a decoded record encodes
// to one that decodes the same, and the base directory it names is usable.
#include <cstdlib>

#include "common/shell_config.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kiv;
  const platform::Record record(data, data + size);
  const common::ShellConfig decoded = common::DecodeShellConfig(record);
  if (common::DecodeShellConfig(common::EncodeShellConfig(decoded)) != decoded) std::abort();
  (void)common::BaseDirPath(decoded.BaseUserDir);

  testing::TempDir& dir = fuzz::Scratch();
  dir.WriteFile(common::kConfigFileName, fuzz::Text(data, size));
  common::ShellConfig loaded;
  if (common::LoadShellConfig(dir / common::kConfigFileName, loaded) == common::ConfigLoad::kLoaded &&
      size >= common::kShellConfigSize) {
    const platform::Record first(data, data + common::kShellConfigSize);
    if (loaded != common::DecodeShellConfig(first)) std::abort();
  }
  return 0;
}
