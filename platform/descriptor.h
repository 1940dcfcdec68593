// Questions about the process's own file descriptors, for the kit's start-up
// (a BBS may hand the caller's line over as an inherited descriptor).
#pragma once

#include <cstdint>

namespace kiv::platform {

// The descriptor is open in this process (it names a file, socket, device or
// pipe); false for a negative number and for one that is closed.
bool DescriptorIsOpen(int fd);

// What an open descriptor is, as far as carrying a caller goes: only a
// connected stream socket and a terminal device can.
enum class HandleKind : uint8_t {
  kClosed,
  kConnectedStream,  // a stream socket with a peer (TCP, a Unix socketpair)
  kListeningSocket,
  kUnconnectedSocket,  // a stream socket that has no peer (yet)
  kOtherSocket,        // datagram, sequenced packet, raw
  kTerminal,           // a serial device, either side of a pseudo-terminal
  kRegularFile,
  kDirectory,
  kPipe,    // either end of a pipe, a FIFO
  kDevice,  // a character device that is no terminal: /dev/null, /dev/zero
  kOther,
};

struct HandleFacts {
  HandleKind kind = HandleKind::kClosed;
  // Open for reading and for writing (O_RDWR; a socket always is).
  bool reads_and_writes = false;
};

// Looks at fd without touching it: fstat, the socket's type, whether it
// listens or has a peer, isatty, the access mode.
HandleFacts DescribeHandle(int fd);

// "a regular file", "a listening socket", ... for messages.
const char* HandleKindName(HandleKind kind);

}  // namespace kiv::platform
