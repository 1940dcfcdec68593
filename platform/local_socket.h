// The client's end of a local (Unix-domain) stream socket, as kivmon opens
// one to a running session, and the waits and reads on such descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

struct sockaddr_un;

namespace kiv::platform {

// The address of the socket file at path; false (errno ENAMETOOLONG) when the
// path does not fit in it. Both ends, the listening door and its clients,
// name the socket this way.
bool FillLocalAddress(const std::string& path, sockaddr_un& address);

// One connection, closed when the object goes.
class LocalSocket {
 public:
  LocalSocket() = default;
  ~LocalSocket() { Close(); }
  LocalSocket(const LocalSocket&) = delete;
  LocalSocket& operator=(const LocalSocket&) = delete;

  // Connects to the socket at path (close-on-exec); false with errno set
  // (ECONNREFUSED: a socket file nobody listens on; ENOENT: none there;
  // EACCES: not this user's to open).
  bool Connect(const std::string& path);
  // Sends every byte (a signal is retried); false with errno (EPIPE once the
  // other end has closed, without a SIGPIPE).
  bool Send(std::span<const uint8_t> bytes);
  void Close();
  int fd() const { return fd_; }
  // The user the listening end ran as when it listened (SO_PEERCRED), as
  // the kernel, not the peer, tells it; nothing with errno.
  std::optional<uint32_t> PeerUser() const;

 private:
  int fd_ = -1;
};

// Waits until one of fds is readable (or at its end) or timeout_ms have
// passed (-1: no limit); ready[i] tells for fds[i]. A signal ends the wait
// early with nothing ready. False with errno when the wait itself failed.
bool WaitReadable(std::span<const int> fds, int timeout_ms, std::span<bool> ready);

// Reads what fd has, up to size bytes: the count, 0 at the end, -1 with
// errno on failure (a signal is retried).
long ReadSome(int fd, uint8_t* buffer, size_t size);

}  // namespace kiv::platform
