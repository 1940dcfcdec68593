#include "platform/drop_file_finder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <tuple>

#include "platform/ascii_case.h"

namespace kiv::platform {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// The folder as a host path ending in "/", or "" for the current directory.
std::string HostFolder(std::string_view folder) {
  const bool drive = folder.size() >= 2 && folder[1] == ':' && UpperAscii(folder[0]) >= 'A' &&
                     UpperAscii(folder[0]) <= 'Z';
  if (drive) folder.remove_prefix(2);
  std::string host(folder);
  std::replace(host.begin(), host.end(), '\\', '/');
  if (!host.empty() && host.back() != '/') host += '/';
  return host;
}

struct Candidate {
  std::string name;
  timespec written{};
};

// Newest first; then the exact name; then byte order.
bool Before(const Candidate& a, const Candidate& b, std::string_view exact) {
  const auto key = [exact](const Candidate& c) {
    return std::make_tuple(-c.written.tv_sec, -c.written.tv_nsec, c.name != exact);
  };
  if (key(a) != key(b)) return key(a) < key(b);
  return a.name < b.name;
}

}  // namespace

DropFileChoice FindDropFile(std::string_view folder, std::string_view name) {
  const std::string host = HostFolder(folder);
  DropFileChoice choice;
  choice.looked_for = host + std::string(name);
  std::unique_ptr<DIR, DirCloser> dir(opendir(host.empty() ? "." : host.c_str()));
  if (!dir) return choice;
  const std::string wanted = UpperCase(name);
  std::vector<Candidate> found;
  while (const dirent* entry = readdir(dir.get())) {
    if (UpperCase(entry->d_name) != wanted) continue;
    struct stat st;
    const std::string path = host + entry->d_name;
    if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    found.push_back({entry->d_name, st.st_mtim});
  }
  if (found.empty()) return choice;
  std::sort(found.begin(), found.end(),
            [name](const Candidate& a, const Candidate& b) { return Before(a, b, name); });
  choice.path = host + found.front().name;
  for (size_t i = 1; i < found.size(); ++i) choice.other.push_back(found[i].name);
  return choice;
}

}  // namespace kiv::platform
