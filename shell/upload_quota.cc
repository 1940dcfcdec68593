#include "shell/upload_quota.h"

#include <algorithm>
#include <vector>

#include "platform/dos_files.h"

namespace kiv::shell {

namespace {

// A caller's tree is two levels deep (home and uploads); the cap stops a
// link that leads back up from counting for ever.
constexpr int kDepthLimit = 8;

int64_t TreeSizeFrom(const std::string& directory, int depth) {
  std::string dir = directory;
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  std::vector<platform::DirEntry> entries;
  const uint8_t all = platform::attr::kHidden | platform::attr::kSystem | platform::attr::kDirectory;
  if (!platform::FindFiles(dir + "*", all, entries)) return 0;
  int64_t total = 0;
  for (const platform::DirEntry& entry : entries) {
    if (entry.name == "." || entry.name == "..") continue;
    if ((entry.attributes & platform::attr::kDirectory) != 0) {
      if (depth < kDepthLimit) total += TreeSizeFrom(dir + entry.name, depth + 1);
    } else {
      total += entry.size;
    }
  }
  return total;
}

}  // namespace

int64_t TreeSize(const std::string& directory) { return TreeSizeFrom(directory, 0); }

zmodem::UploadLimit CallerUploadLimit(bool quota_on, int64_t max_user_size, int64_t tree_size) {
  if (!quota_on) return {};
  return {std::max<int64_t>(max_user_size - tree_size, 0), true};
}

}  // namespace kiv::shell
