#include "platform/descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/pty.h"
#include "tests/support/test_support.h"

namespace kiv::platform {
namespace {

TEST(DescriptorIsOpenTest, OpenClosedAndNegative) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_TRUE(DescriptorIsOpen(fds[0]));
  EXPECT_TRUE(DescriptorIsOpen(fds[1]));
  close(fds[1]);
  EXPECT_TRUE(DescriptorIsOpen(fds[0]));
  EXPECT_FALSE(DescriptorIsOpen(fds[1]));
  close(fds[0]);
  EXPECT_FALSE(DescriptorIsOpen(fds[0]));
  EXPECT_FALSE(DescriptorIsOpen(-1));
}

// Descriptors opened for a test and closed at its end.
class Descriptors {
 public:
  ~Descriptors() {
    for (int fd : fds_) close(fd);
  }
  int Keep(int fd) {
    EXPECT_GE(fd, 0);
    fds_.push_back(fd);
    return fd;
  }
  // A socket of the loopback address: bound and listening, or neither.
  int TcpSocket(int type, bool listening) {
    const int fd = Keep(socket(AF_INET, type, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listening) {
      EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      EXPECT_EQ(listen(fd, 1), 0);
    }
    return fd;
  }

 private:
  std::vector<int> fds_;
};

// Every kind of handle a BBS (or a sysop's mistake) may pass for the
// caller's line, as the door's start-up sees it.
TEST(DescribeHandleTest, TellsTheLinesFromEverythingElse) {
  kiv::testing::TempDir dir;
  dir.WriteFile("file", "");
  Descriptors fds;
  int pipe_ends[2], pair[2], packets[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, packets), 0);
  for (int fd : {pipe_ends[0], pipe_ends[1], pair[0], pair[1], packets[0], packets[1]})
    fds.Keep(fd);
  kiv::testing::Pty pty;
  ASSERT_TRUE(pty.OpenSlave());
  // Far above the numbers the cases' opens take next.
  const int closed = fcntl(STDERR_FILENO, F_DUPFD, 500);
  close(closed);

  struct Case {
    const char* what;
    int fd;
    HandleKind kind;
    bool reads_and_writes;
  };
  const Case cases[] = {
      {"a regular file", fds.Keep(open((dir / "file").c_str(), O_RDWR)), HandleKind::kRegularFile,
       true},
      {"a file open for reading", fds.Keep(open((dir / "file").c_str(), O_RDONLY)),
       HandleKind::kRegularFile, false},
      {"a directory", fds.Keep(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY)),
       HandleKind::kDirectory, false},
      {"a pipe's read end", pipe_ends[0], HandleKind::kPipe, false},
      {"a pipe's write end", pipe_ends[1], HandleKind::kPipe, false},
      {"/dev/null", fds.Keep(open("/dev/null", O_RDWR)), HandleKind::kDevice, true},
      {"/dev/zero", fds.Keep(open("/dev/zero", O_RDWR)), HandleKind::kDevice, true},
      {"a socketpair", pair[0], HandleKind::kConnectedStream, true},
      {"a packet socketpair", packets[0], HandleKind::kOtherSocket, true},
      {"a listening socket", fds.TcpSocket(SOCK_STREAM, true), HandleKind::kListeningSocket, true},
      {"an unconnected socket", fds.TcpSocket(SOCK_STREAM, false), HandleKind::kUnconnectedSocket,
       true},
      {"a UDP socket", fds.TcpSocket(SOCK_DGRAM, false), HandleKind::kOtherSocket, true},
      {"a pseudo-terminal's slave", pty.slave(), HandleKind::kTerminal, true},
      {"its master", pty.master(), HandleKind::kTerminal, true},
      {"a terminal open for reading", fds.Keep(open(pty.slave_path().c_str(), O_RDONLY | O_NOCTTY)),
       HandleKind::kTerminal, false},
      {"a closed descriptor", closed, HandleKind::kClosed, false},
      {"-1", -1, HandleKind::kClosed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int flags = fcntl(c.fd, F_GETFL);
    const HandleFacts facts = DescribeHandle(c.fd);
    EXPECT_EQ(facts.kind, c.kind) << HandleKindName(facts.kind);
    EXPECT_EQ(facts.reads_and_writes, c.reads_and_writes);
    EXPECT_EQ(fcntl(c.fd, F_GETFL), flags) << "the descriptor's mode changed";
  }
}

}  // namespace
}  // namespace kiv::platform
