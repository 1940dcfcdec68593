// The caller's line of /D and /S in place of standard input/output: the
// session, the transfer engine's port and the idle wait use it, the door
// never closes a descriptor it was given and closes the connection it made.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "doorkit/comm.h"
#include "doorkit/door_session.h"
#include "platform/line.h"
#include "platform/screen.h"
#include "platform/program_end.h"
#include "tests/support/pty.h"
#include "tests/support/test_support.h"

namespace kiv::door {
namespace {

class CallerLineTest : public ::testing::Test {
 protected:
  CallerLineTest() {
    WritableConfig().Comm = CommMethod::kFossil;
    WritableConfig().ComPort = 1;
  }
  ~CallerLineTest() override {
    platform::ClearPortTable();
    platform::SetInheritedLine(nullptr);
    platform::SetEndMessage("");
  }

  // The door sends text and the caller at peer_fd reads it.
  static void ExpectSessionBytes(int peer_fd) {
    CommSend("hello");
    CommFlushOutput();
    char got[16];
    pollfd p{peer_fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    EXPECT_EQ(std::string(got, static_cast<size_t>(read(peer_fd, got, sizeof got))), "hello");
    ASSERT_EQ(write(peer_fd, "k", 1), 1);
    ASSERT_TRUE(ActiveLine()->WaitReady(1000, true, false));
    ActiveLine()->Refresh();
    EXPECT_EQ(CommReadChar(), 'k');
  }

  // Taking the line ends the door with err as its exit code, no run-time
  // error (the message says why).
  static void ExpectDoorEnds(int err) {
    try {
      TakeCallerLine();
      ADD_FAILURE() << "the door went on";
    } catch (const platform::ProgramEnd& end) {
      EXPECT_EQ(end.exit_code, err);
      EXPECT_FALSE(end.runtime_error);
    }
  }

  // A row of the local screen holds exactly text.
  bool ScreenShows(const std::string& text) const {
    for (int row = 1; row <= platform::kScreenRows; ++row) {
      if (fixture_.ScreenRow(row) == text) return true;
    }
    return false;
  }

  // The local screen holds text, wrapped over rows or not.
  bool ScreenHolds(const std::string& text) const {
    std::string screen;
    for (int row = 1; row <= platform::kScreenRows; ++row) {
      std::string shown = fixture_.ScreenRow(row);
      shown.resize(platform::kScreenColumns, ' ');
      screen += shown;
    }
    return screen.find(text) != std::string::npos;
  }

  kiv::testing::DoorFixture fixture_;
};

TEST_F(CallerLineTest, HandedOverDescriptorIsTheLineAndStaysOpen) {
  kiv::testing::LinePair pair;  // its door end is the BBS's descriptor
  const int fd = pair.door_fd();
  const int flags = fcntl(fd, F_GETFL);
  WritableConfig().CallerFd = fd;
  TakeCallerLine();
  DoorPortReopen();
  ASSERT_TRUE(State().CommReady);
  // The session, the idle wait and the transfer engine use one link on fd.
  EXPECT_EQ(ActiveLine(), &platform::InheritedLine());
  EXPECT_EQ(ActiveLine()->WakeFd(), fd);
  EXPECT_EQ(platform::PortLink(1), ActiveLine());
  EXPECT_EQ(CommDriverDescription(CommMethod::kFossil, 1),
            "KIV line: descriptor " + std::to_string(fd) + " (socket)");
  ExpectSessionBytes(pair.peer_fd());
  // A screen of text leaves in one burst, as on standard input/output.
  const int64_t writes = ActiveLine()->write_calls();
  for (int row = 0; row < 24; ++row) CommSend(std::string(79, 'x') + "\n");
  CommFlushOutput();
  EXPECT_EQ(ActiveLine()->write_calls() - writes, 1);

  platform::Line* taken = ActiveLine();
  DoorPortRelease();
  DoorPortReopen();
  TakeCallerLine();  // again, as DoorInit does after the drop file
  EXPECT_EQ(&platform::InheritedLine(), taken);

  pair.HangUp();
  ActiveLine()->Refresh();
  EXPECT_FALSE(CommCarrier());

  platform::SetInheritedLine(nullptr);
  EXPECT_GE(fcntl(fd, F_GETFD), 0) << "the door closed the BBS's descriptor";
  EXPECT_EQ(fcntl(fd, F_GETFL), flags) << "its mode was not given back";
}

TEST_F(CallerLineTest, DescriptorOfTheLineInUseKeepsTheNewLinksMode) {
  // /D0 on a BBS that put the caller on standard input/output as well: the
  // link that goes must not give the descriptor its blocking mode back
  // after the new one has set it up.
  kiv::testing::LinePair pair;
  pair.InstallAsInheritedLine();
  WritableConfig().CallerFd = pair.door_fd();
  TakeCallerLine();
  EXPECT_NE(fcntl(pair.door_fd(), F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(CallerLineTest, DescriptorThatIsNotOpenEndsTheDoor) {
  int fd = dup(STDERR_FILENO);
  close(fd);
  WritableConfig().CallerFd = fd;
  ExpectDoorEnds(EBADF);
  EXPECT_TRUE(ScreenShows("The caller's descriptor " + std::to_string(fd) + " is not open"));
}

// The drop file's comm type says what the handed-over descriptor must be;
// /D takes either line. Anything else ends the door before a byte is read
// or written, with a code that says what is wrong with it.
TEST_F(CallerLineTest, DescriptorThatIsNotTheLineItIsNamedAsEndsTheDoor) {
  enum class Named { kSocket, kSerial, kOption };
  kiv::testing::TempDir dir;
  dir.WriteFile("file", "");
  const int file = open((dir / "file").c_str(), O_RDWR);
  int pipe_ends[2], datagrams[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, datagrams), 0);
  const int unconnected = socket(AF_INET, SOCK_STREAM, 0);
  kiv::testing::LinePair pair;
  kiv::testing::Pty pty;
  ASSERT_TRUE(pty.OpenSlave());
  const int read_only_terminal = open(pty.slave_path().c_str(), O_RDONLY | O_NOCTTY);
  struct Case {
    const char* what;
    Named named;
    int fd;
    int code;  // 0: taken
    const char* message;
  };
  const Case cases[] = {
      {"a file for type 2", Named::kSocket, file, ENOTSOCK,
       "(DOOR32.SYS comm type 2) is a regular file; it must be a connected stream socket"},
      {"a terminal for type 2", Named::kSocket, pty.slave(), ENOTSOCK,
       "(DOOR32.SYS comm type 2) is a terminal; it must be a connected stream socket"},
      {"no peer for type 2", Named::kSocket, unconnected, ENOTCONN,
       "(DOOR32.SYS comm type 2) is a socket with no peer; it must be a connected stream socket"},
      {"datagrams for type 2", Named::kSocket, datagrams[0], EPROTOTYPE,
       "(DOOR32.SYS comm type 2) is a socket that is no stream (datagram or packet); it must be "
       "a connected stream socket"},
      {"a socket for type 1", Named::kSerial, pair.door_fd(), ENOTTY,
       "(DOOR32.SYS comm type 1) is a connected stream socket; it must be a terminal"},
      {"a pipe for type 1", Named::kSerial, pipe_ends[0], ENOTTY,
       "(DOOR32.SYS comm type 1) is a pipe; it must be a terminal"},
      {"a read-only terminal for type 1", Named::kSerial, read_only_terminal, EBADF,
       "(DOOR32.SYS comm type 1) is a terminal not open for reading and writing"},
      {"a pipe for /D", Named::kOption, pipe_ends[1], ENOTTY,
       "(/D) is a pipe; it must be a terminal or a connected stream socket"},
      {"no peer for /D", Named::kOption, unconnected, ENOTCONN,
       "(/D) is a socket with no peer; it must be a terminal or a connected stream socket"},
      {"a terminal for type 1", Named::kSerial, pty.slave(), 0, ""},
      {"a socket for type 2", Named::kSocket, pair.door_fd(), 0, ""},
      {"a terminal for /D", Named::kOption, pty.slave(), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::SetInheritedLine(nullptr);
    ResetComm();
    WritableConfig().CallerFd = c.fd;
    WritableConfig().Door32Socket = c.named == Named::kSocket;
    WritableConfig().Door32Serial = c.named == Named::kSerial;
    const int flags = fcntl(c.fd, F_GETFL);
    if (c.code == 0) {
      TakeCallerLine();
      EXPECT_EQ(platform::InheritedLine().WakeFd(), c.fd);
      continue;
    }
    ExpectDoorEnds(c.code);
    EXPECT_TRUE(ScreenHolds("The caller's descriptor " + std::to_string(c.fd) + " " + c.message))
        << fixture_.ScreenRow(1) << "\n"
        << fixture_.ScreenRow(2);
    fixture_.console().screen().ClearWindow();
    EXPECT_EQ(fcntl(c.fd, F_GETFL), flags) << "the descriptor was set up as a line";
  }
  platform::SetInheritedLine(nullptr);
  EXPECT_EQ(dir.ReadFile("file"), "") << "the door wrote into the file";
  for (int fd : {file, pipe_ends[0], pipe_ends[1], datagrams[0], datagrams[1], unconnected,
                 read_only_terminal})
    close(fd);
}

// A listener on a free port of 127.0.0.1.
struct Listener {
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* any = reinterpret_cast<sockaddr*>(&address);
    if (bind(fd, any, length) != 0 || listen(fd, 1) != 0 || getsockname(fd, any, &length) != 0)
      ADD_FAILURE() << "no listener";
    port = ntohs(address.sin_port);
  }
  ~Listener() { close(fd); }
  int fd = -1;
  int port = 0;
};

TEST_F(CallerLineTest, ConnectBackIsTheLineAndClosedAtTheEnd) {
  Listener listener;
  const std::string address = "127.0.0.1:" + std::to_string(listener.port);
  WritableConfig().ConnectBack = address;
  TakeCallerLine();
  int peer = accept(listener.fd, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  DoorPortReopen();
  EXPECT_EQ(platform::PortLink(1), ActiveLine());
  EXPECT_EQ(CommDriverDescription(CommMethod::kFossil, 1),
            "KIV line: " + address + " (socket)");
  int no_delay = 0;
  socklen_t length = sizeof no_delay;
  ASSERT_EQ(getsockopt(ActiveLine()->WakeFd(), IPPROTO_TCP, TCP_NODELAY, &no_delay, &length), 0);
  EXPECT_NE(no_delay, 0) << "the connection sends with Nagle's delay";
  ExpectSessionBytes(peer);

  TakeCallerLine();  // no second connection
  pollfd p{listener.fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 100), 0);

  platform::ClearPortTable();
  platform::SetInheritedLine(nullptr);
  char byte;
  EXPECT_EQ(read(peer, &byte, 1), 0) << "the connection is still open";
  close(peer);
}

TEST_F(CallerLineTest, RefusedAddressEndsTheDoorWithTheMessage) {
  int port;
  {
    Listener gone;
    port = gone.port;
  }
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const std::string message = "Unable to connect to " + address + ": Connection refused";
  WritableConfig().ConnectBack = address;
  ExpectDoorEnds(ECONNREFUSED);
  EXPECT_TRUE(ScreenShows(message));
}

}  // namespace
}  // namespace kiv::door
