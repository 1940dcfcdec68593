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

std::string UploadStopLine(zmodem::UploadStop stop, int64_t max_user_size) {
  const std::string limit = std::to_string(max_user_size);
  switch (stop) {
    case zmodem::UploadStop::kOverAllowance:
      return "`4A file was skipped: it would take your files past " + limit + " bytes.`7";
    case zmodem::UploadStop::kNoRoom:
      return "`4The BBS's disk is nearly full: a file was skipped.`7";
    case zmodem::UploadStop::kCutAtAllowance:
      return "`4Your files reached " + limit + " bytes: the upload was cut, the part received kept.`7";
    case zmodem::UploadStop::kCutAtReserve:
      return "`4The BBS's disk is nearly full: the upload was cut, the part received kept.`7";
    case zmodem::UploadStop::kNone:
      break;
  }
  return {};
}

}  // namespace kiv::shell
