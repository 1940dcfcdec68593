#include "sandbox_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kiv::probe {

namespace {

std::string Refused(int err) { return std::string("refused (") + std::strerror(err) + ")"; }

std::string TryRead(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Refused(errno);
  close(fd);
  return "opened";
}

std::string TryConnect(const std::string& address) {
  const size_t colon = address.rfind(':');
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(std::atoi(address.c_str() + colon + 1)));
  if (colon == std::string::npos ||
      inet_pton(AF_INET, address.substr(0, colon).c_str(), &peer.sin_addr) != 1) {
    return "not an address";
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Refused(errno);
  const int done = connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
  const int err = errno;
  close(fd);
  return done == 0 ? "connected" : Refused(err);
}

std::vector<std::string> Split(std::string_view list) {
  std::vector<std::string> pieces;
  while (!list.empty()) {
    const size_t end = list.find(':');
    if (end != 0) pieces.emplace_back(list.substr(0, end));
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return pieces;
}

}  // namespace

std::vector<std::string> RunSandboxProbe() {
  std::vector<std::string> lines;
  if (const char* reads = std::getenv("KIV_PROBE_READ")) {
    for (const std::string& path : Split(reads)) {
      lines.push_back("probe read " + path + ": " + TryRead(path));
    }
  }
  if (const char* address = std::getenv("KIV_PROBE_CONNECT")) {
    lines.push_back(std::string("probe connect ") + address + ": " + TryConnect(address));
  }
  return lines;
}

}  // namespace kiv::probe
