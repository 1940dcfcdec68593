// An outgoing TCP connection: the line of a door that a BBS asks to connect
// back to it instead of handing over a descriptor.
#pragma once

#include <string>

namespace kiv::platform {

// Connects to host (a numeric IPv4 or IPv6 address, or a name) at port,
// trying each address the name has in turn, each for at most timeout_ms.
// Returns the connected descriptor (blocking, close-on-exec), which the
// caller owns, or -1 with errno set and why holding the system's text for
// the failure ("Connection refused"; a name that does not resolve gives the
// resolver's text).
int ConnectTcp(const std::string& host, const std::string& port, int timeout_ms,
               std::string& why);

}  // namespace kiv::platform
