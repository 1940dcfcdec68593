#include "platform/local_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kiv::platform {

bool FillLocalAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // The closing NUL must fit too: with a 108-byte sun_path, 107 characters pass and 108 fail.
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool LocalSocket::Connect(const std::string& path) {
  Close();
  sockaddr_un address;
  if (!FillLocalAddress(path, address)) return false;
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  int result;
  do {
    result = connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return true;
  // close() may overwrite errno, so connect's reason is kept across it.
  const int error = errno;
  Close();
  errno = error;
  return false;
}

// MSG_NOSIGNAL: a door that has closed its end is EPIPE here, never a
// SIGPIPE that would end kivmon before it could say so.
bool LocalSocket::Send(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return false;
    // After 300 of 1000 bytes are taken, the next round sends the other 700.
    bytes = bytes.subspan(static_cast<size_t>(sent));
  }
  return true;
}

std::optional<uint32_t> LocalSocket::PeerUser() const {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return std::nullopt;
  return peer.uid;
}

void LocalSocket::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool WaitReadable(std::span<const int> fds, int timeout_ms, std::span<bool> ready) {
  std::vector<pollfd> polled;
  for (int fd : fds) polled.push_back({fd, POLLIN, 0});
  for (bool& flag : ready) flag = false;
  int result = poll(polled.data(), polled.size(), timeout_ms);
  // A signal looks like a timeout: true, with the flags still cleared.
  if (result < 0) return errno == EINTR;
  for (size_t i = 0; i < polled.size() && i < ready.size(); ++i) {
    // A hang-up counts as ready, so the next read can report it.
    ready[i] = (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }
  return true;
}

long ReadSome(int fd, uint8_t* buffer, size_t size) {
  ssize_t got;
  do {
    got = read(fd, buffer, size);
  } while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace kiv::platform
