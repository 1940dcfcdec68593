#include "platform/local_user.h"

#include <pwd.h>
#include <unistd.h>

#include <array>

namespace kiv::platform {

uint32_t ThisUser() { return geteuid(); }

bool TrustedUser(uint32_t uid) { return uid == ThisUser() || uid == 0; }

std::string UserText(uint32_t uid) {
  const std::string id = "uid " + std::to_string(uid);
  passwd entry{};
  passwd* found = nullptr;
  std::array<char, 4096> buffer;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return id;
  return std::string(found->pw_name) + " (" + id + ")";
}

}  // namespace kiv::platform
