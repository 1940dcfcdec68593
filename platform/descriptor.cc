/*
 * Sorts a descriptor into one kind in stages: its flags prove it open, fstat gives the file type,
 * and sockets and character devices are then asked further questions. No state is kept, so an
 * answer describes the moment of the call.
 */
#include "platform/descriptor.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv::platform {

namespace {

// A failed query gives -1, which equals neither SOCK_STREAM nor 1, so SocketKind takes it as "no"
// to either question.
int SocketOption(int fd, int option) {
  int value = 0;
  socklen_t length = sizeof value;
  return getsockopt(fd, SOL_SOCKET, option, &value, &length) == 0 ? value : -1;
}

HandleKind SocketKind(int fd) {
  if (SocketOption(fd, SO_TYPE) != SOCK_STREAM) return HandleKind::kOtherSocket;
  // Asked before the peer: a listening socket has none either, and getpeername would fail on it
  // and report it as merely unconnected.
  if (SocketOption(fd, SO_ACCEPTCONN) == 1) return HandleKind::kListeningSocket;
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
    return HandleKind::kUnconnectedSocket;
  return HandleKind::kConnectedStream;
}

HandleKind KindOf(int fd, const struct stat& st) {
  if (S_ISSOCK(st.st_mode)) return SocketKind(fd);
  if (S_ISREG(st.st_mode)) return HandleKind::kRegularFile;
  if (S_ISDIR(st.st_mode)) return HandleKind::kDirectory;
  if (S_ISFIFO(st.st_mode)) return HandleKind::kPipe;
  if (S_ISCHR(st.st_mode)) return isatty(fd) ? HandleKind::kTerminal : HandleKind::kDevice;
  return HandleKind::kOther;
}

}  // namespace

// F_GETFD touches nothing: it only fails (EBADF) on a descriptor that is not open.
bool DescriptorIsOpen(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) != -1; }

HandleFacts DescribeHandle(int fd) {
  struct stat st {};
  const int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
  // The empty result is the struct's defaults: kClosed, and not open both ways.
  if (flags == -1 || fstat(fd, &st) != 0) return {};
  // The access mode is a number within the flags, not a bit apiece, so it is masked out first:
  // O_RDWR | O_NONBLOCK still compares equal to O_RDWR.
  return {KindOf(fd, st), (flags & O_ACCMODE) == O_RDWR};
}

const char* HandleKindName(HandleKind kind) {
  switch (kind) {
    case HandleKind::kClosed:
      return "not open";
    case HandleKind::kConnectedStream:
      return "a connected stream socket";
    case HandleKind::kListeningSocket:
      return "a listening socket";
    case HandleKind::kUnconnectedSocket:
      return "a socket with no peer";
    case HandleKind::kOtherSocket:
      return "a socket that is no stream (datagram or packet)";
    case HandleKind::kTerminal:
      return "a terminal";
    case HandleKind::kRegularFile:
      return "a regular file";
    case HandleKind::kDirectory:
      return "a directory";
    case HandleKind::kPipe:
      return "a pipe";
    case HandleKind::kDevice:
      return "a character device";
    case HandleKind::kOther:
      break;
  }
  return "neither a socket nor a terminal";
}

}  // namespace kiv::platform
