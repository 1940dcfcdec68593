// The users on this machine as the monitor meets them: the process's own,
// root, and whoever is at the other end of a local socket or owns a folder.
// A door lets only its own user and root watch it, and kivmon talks only to
// a door of its own user or root, so that no other local user can watch a
// session or pose as one.
#pragma once

#include <cstdint>
#include <string>

namespace kiv::platform {

// The effective user id of this process.
uint32_t ThisUser();

// This process's own user or root.
bool TrustedUser(uint32_t uid);

// The user as a sysop reads it: "nobody (uid 65534)", or "uid 1234" for an
// id without an account.
std::string UserText(uint32_t uid);

}  // namespace kiv::platform
