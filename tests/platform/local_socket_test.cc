// The client's end of a local socket: it reaches a listener, tells a socket
// file nobody listens on from a missing one, and carries bytes both ways.
#include "platform/local_socket.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/local_user.h"
#include "tests/support/test_support.h"

namespace kiv::platform {
namespace {

// A listening socket at path; closed (the file left behind) at the end.
class Listener {
 public:
  explicit Listener(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd_, 4), 0);
  }
  ~Listener() { Close(); }
  int Accept() { return accept(fd_, nullptr, nullptr); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

TEST(LocalSocketTest, TalksToAListener) {
  testing::TempDir dir;
  Listener listener(dir / "node1.sock");
  LocalSocket client;
  ASSERT_TRUE(client.Connect(dir / "node1.sock")) << std::strerror(errno);
  int server = listener.Accept();
  ASSERT_GE(server, 0);

  const std::array<uint8_t, 3> hello = {1, 2, 3};
  ASSERT_TRUE(client.Send(hello));
  std::array<uint8_t, 8> got{};
  EXPECT_EQ(ReadSome(server, got.data(), got.size()), 3);
  EXPECT_EQ(got[2], 3);

  const std::array<int, 1> fds = {client.fd()};
  std::array<bool, 1> ready{};
  ASSERT_TRUE(WaitReadable(fds, 0, ready));
  EXPECT_FALSE(ready[0]);
  ASSERT_EQ(write(server, "ab", 2), 2);
  ASSERT_TRUE(WaitReadable(fds, 1000, ready));
  EXPECT_TRUE(ready[0]);
  EXPECT_EQ(ReadSome(client.fd(), got.data(), got.size()), 2);
  close(server);  // the door hangs up: readable, and at its end
  ASSERT_TRUE(WaitReadable(fds, 1000, ready));
  EXPECT_TRUE(ready[0]);
  EXPECT_EQ(ReadSome(client.fd(), got.data(), got.size()), 0);

  // Sending to it fails with EPIPE; no SIGPIPE ends the program.
  signal(SIGPIPE, SIG_DFL);
  EXPECT_FALSE(client.Send(hello));
  EXPECT_EQ(errno, EPIPE);
}

TEST(LocalSocketTest, StaleMissingAndOverlongSocketsFailWithTheirReasons) {
  testing::TempDir dir;
  {
    Listener gone(dir / "node2.sock");
  }  // the file stays, nobody listens: a session that died
  struct Case {
    std::string path;
    int error;
  };
  for (const Case& c : {Case{dir / "node2.sock", ECONNREFUSED}, Case{dir / "node3.sock", ENOENT},
                        Case{dir / std::string(200, 'n'), ENAMETOOLONG}}) {
    LocalSocket client;
    errno = 0;
    EXPECT_FALSE(client.Connect(c.path));
    EXPECT_EQ(errno, c.error) << c.path;
    EXPECT_EQ(client.fd(), -1);
  }
}

// The kernel names the user that listens, whatever the socket file's owner
// or modes say; kivmon refuses a door of another user by it.
TEST(LocalSocketTest, NamesTheUserThatListens) {
  testing::TempDir dir;
  {
    Listener mine(dir / "node1.sock");
    LocalSocket client;
    ASSERT_TRUE(client.Connect(dir / "node1.sock"));
    EXPECT_EQ(client.PeerUser(), ThisUser());
  }
  if (geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    Listener theirs(dir / "node2.sock");
    if (write(ready[1], "r", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  LocalSocket client;
  EXPECT_TRUE(client.Connect(dir / "node2.sock"));
  EXPECT_EQ(client.PeerUser(), 65534u);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
}  // namespace kiv::platform
