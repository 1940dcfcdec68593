// The connect runs non-blocking under poll(), so that an address that never
// answers costs the door timeout_ms, not the kernel's minutes of SYN retries.
#include "platform/tcp_connect.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace kiv::platform {

namespace {

struct AddressListDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListDeleter>;

// The error of a connect that was started; 0 once it has succeeded.
int FinishConnect(int fd, int timeout_ms) {
  pollfd p{fd, POLLOUT, 0};
  int ready;
  do {
    ready = poll(&p, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return errno;
  if (ready == 0) return ETIMEDOUT;
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

// One address: the connected descriptor, or -1 with errno set.
int ConnectOne(const addrinfo& address, int timeout_ms) {
  int fd = socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                  address.ai_protocol);
  if (fd < 0) return -1;
  int error = 0;
  if (connect(fd, address.ai_addr, address.ai_addrlen) != 0)
    error = errno == EINPROGRESS ? FinishConnect(fd, timeout_ms) : errno;
  if (error == 0) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
  }
  close(fd);
  errno = error;
  return -1;
}

}  // namespace

int ConnectTcp(const std::string& host, const std::string& port, int timeout_ms,
               std::string& why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int status = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (status != 0) {
    if (status != EAI_SYSTEM) errno = EHOSTUNREACH;
    why = status == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(status);
    return -1;
  }
  AddressList addresses(found);
  int error = EHOSTUNREACH;
  for (const addrinfo* address = found; address; address = address->ai_next) {
    int fd = ConnectOne(*address, timeout_ms);
    if (fd >= 0) return fd;
    error = errno;
  }
  errno = error;
  why = std::strerror(error);
  return -1;
}

}  // namespace kiv::platform
