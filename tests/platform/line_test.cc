#include "platform/line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <array>
#include <random>
#include <span>
#include <string>
#include <thread>

#include "platform/program_end.h"
#include "platform/telnet_codec.h"
#include "tests/support/descriptor_io.h"
#include "tests/support/pty.h"

namespace kiv::platform {
namespace {

using kiv::testing::ReadFrom;
using kiv::testing::WriteAll;
using std::chrono::steady_clock;

// Collects what the line hands out while its carrier holds (up to a second).
std::string ReadWhileCarrier(Line& line) {
  std::string got;
  auto deadline = steady_clock::now() + std::chrono::seconds(1);
  while (line.Carrier() && steady_clock::now() < deadline) {
    int byte = line.ReadByte();
    if (byte >= 0) got.push_back(static_cast<char>(byte));
  }
  return got;
}

bool CarrierLostWithin(Line& line, std::chrono::milliseconds limit) {
  auto deadline = steady_clock::now() + limit;
  while (steady_clock::now() < deadline) {
    if (!line.Carrier()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

bool NonBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

class SocketLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    door_fd_ = fds[0];
    peer_fd_ = fds[1];
    line_ = std::make_unique<Line>(door_fd_, door_fd_);
  }
  void TearDown() override {
    line_.reset();
    close(door_fd_);
    if (peer_fd_ >= 0) close(peer_fd_);
    ClearSignalFlags();
  }
  void HangUp() {
    close(peer_fd_);
    peer_fd_ = -1;
  }

  int door_fd_ = -1;
  int peer_fd_ = -1;
  std::unique_ptr<Line> line_;
};

TEST_F(SocketLineTest, ScreenSentByteByByteGoesOutInBursts) {
  std::string screen;
  for (int row = 0; row < 60; ++row)
    screen += std::string(78, static_cast<char>('A' + row % 26)) + "\r\n";
  for (char c : screen) line_->Send(static_cast<uint8_t>(c));
  line_->Flush();
  EXPECT_LE(line_->write_calls(), 3);
  EXPECT_EQ(ReadFrom(peer_fd_, screen.size()), screen);
}

TEST_F(SocketLineTest, SmallOutputWaitsUntilFlushOrFullBuffer) {
  line_->Send("prompt");
  EXPECT_EQ(line_->write_calls(), 0);
  line_->Send(std::string(4096, 'x'));  // the buffer filled: it goes out without a Flush
  EXPECT_EQ(ReadFrom(peer_fd_, 4102), "prompt" + std::string(4096, 'x'));
}

TEST_F(SocketLineTest, OutputLargerThanTheSocketBufferArrivesWhole) {
  int small = 4096;
  setsockopt(door_fd_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string big(1 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  std::string received;
  std::thread reader([&] { received = ReadFrom(peer_fd_, big.size(), 2000); });
  line_->Send(big);
  line_->Flush();
  reader.join();
  EXPECT_EQ(received.size(), big.size());
  EXPECT_TRUE(received == big);
  EXPECT_TRUE(line_->Carrier());
}

TEST_F(SocketLineTest, FlushGivesUpOnAStuckPeerWhenTheProgramIsStopped) {
  int small = 4096;
  setsockopt(door_fd_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  SimulateSignal(SIGTERM);
  auto start = steady_clock::now();
  line_->Send(std::string(1 << 20, 'x'));  // far more than the peer's buffers take
  line_->Flush();
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_F(SocketLineTest, BytesTypedByThePeerAreReadInOrder) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  WriteAll(peer_fd_, all);
  std::string got;
  auto deadline = steady_clock::now() + std::chrono::seconds(1);
  while (got.size() < all.size() && steady_clock::now() < deadline) {
    if (line_->ByteWaiting()) got.push_back(static_cast<char>(line_->ReadByte()));
  }
  EXPECT_EQ(got, all);
  EXPECT_EQ(line_->ReadByte(), -1);
}

TEST_F(SocketLineTest, ReadingFlushesQueuedOutputFirst) {
  line_->Send("Password: ");
  line_->Refresh();
  EXPECT_EQ(ReadFrom(peer_fd_, 10), "Password: ");
}

TEST_F(SocketLineTest, PeerCloseDropsTheCarrier) {
  EXPECT_TRUE(line_->Carrier());
  HangUp();
  EXPECT_TRUE(CarrierLostWithin(*line_, std::chrono::milliseconds(500)));
  EXPECT_EQ(line_->ReadByte(), -1);
}

TEST_F(SocketLineTest, BytesSentBeforeTheHangUpAreReadBeforeTheCarrierDrops) {
  WriteAll(peer_fd_, "EXIT\r");
  HangUp();
  line_->Refresh();  // reads the bytes
  line_->Refresh();  // reads the end of file behind them
  EXPECT_EQ(ReadWhileCarrier(*line_), "EXIT\r");
  EXPECT_FALSE(line_->Carrier());
}

// A caller's program that sends a burst and hangs up at once leaves more in
// the socket than one read takes. Whether the door notices the hang-up on
// its input, on its output descriptor (standard input and output are two
// descriptors of one socket) or by a write that fails, every byte that
// arrived is still handed out before the carrier drops.
TEST(SocketHangUpTest, EveryByteThatArrivedIsReadAfterAHangUp) {
  const std::string burst = [] {
    std::string text(100000, 0);
    std::mt19937 random(11);
    for (char& c : text) c = static_cast<char>(random());
    return text;
  }();
  for (bool two_descriptors : {false, true}) {
    for (bool door_writes : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "two descriptors " << two_descriptors
                                      << ", door writes " << door_writes);
      int fds[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
      int size = 1 << 20;
      setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
      const int out_fd = two_descriptors ? dup(fds[0]) : fds[0];
      {
        Line line(fds[0], out_fd);
        std::thread peer([&] {
          WriteAll(fds[1], burst);
          close(fds[1]);
        });
        peer.join();
        if (door_writes) {
          line.Send("ZACK");
          line.Flush();
        }
        std::string got;
        auto deadline = steady_clock::now() + std::chrono::seconds(2);
        while (line.Carrier() && steady_clock::now() < deadline) {
          int byte = line.ReadByte();
          if (byte >= 0) got.push_back(static_cast<char>(byte));
        }
        EXPECT_EQ(got.size(), burst.size());
        EXPECT_TRUE(got == burst);
        EXPECT_FALSE(line.Carrier());
      }
      close(fds[0]);
      if (two_descriptors) close(out_fd);
    }
  }
}

TEST_F(SocketLineTest, WritingToAClosedPeerDropsTheCarrierAndLaterOutput) {
  HangUp();
  line_->Send("hello");
  line_->Flush();  // must not die of SIGPIPE
  EXPECT_FALSE(line_->Carrier());
  int64_t calls = line_->write_calls();
  line_->Send(std::string(10000, 'x'));
  line_->Flush();
  EXPECT_EQ(line_->write_calls(), calls);  // nothing more is written to a caller who is gone
}

TEST_F(SocketLineTest, SighupDropsTheCarrier) {
  SimulateSignal(SIGHUP);
  EXPECT_FALSE(line_->Carrier());
}

TEST_F(SocketLineTest, PurgeDropsQueuedBytes) {
  WriteAll(peer_fd_, "junk");
  line_->Refresh();
  ASSERT_TRUE(line_->ByteWaiting());
  line_->PurgeInput();
  EXPECT_EQ(line_->ReadByte(), -1);
  line_->Send("unsent");
  line_->PurgeOutput();
  line_->Send("sent");
  line_->Flush();
  EXPECT_EQ(ReadFrom(peer_fd_, 4, 100), "sent");
}

TEST_F(SocketLineTest, PurgeDropsWhatWaitsInTheKernelToo) {
  WriteAll(peer_fd_, "typed before the door looked");
  line_->PurgeInput();
  line_->Refresh();
  EXPECT_EQ(line_->ReadByte(), -1);
  EXPECT_TRUE(line_->Carrier());
  WriteAll(peer_fd_, "n");
  line_->Refresh();
  EXPECT_EQ(line_->ReadByte(), 'n');
}

TEST_F(SocketLineTest, NonBlockingWhileOpenAndRestoredAfterwards) {
  EXPECT_TRUE(NonBlocking(door_fd_));
  line_->Restore();
  EXPECT_FALSE(NonBlocking(door_fd_));
  line_->Restore();  // idempotent
  EXPECT_FALSE(NonBlocking(door_fd_));
}

TEST_F(SocketLineTest, DestructionRestoresButNeverClosesAnInheritedDescriptor) {
  line_.reset();
  EXPECT_FALSE(NonBlocking(door_fd_));
  EXPECT_GE(fcntl(door_fd_, F_GETFD), 0);
}

TEST_F(SocketLineTest, SpeedAndBreakAreForSerialDevicesOnly) {
  EXPECT_FALSE(line_->IsSerialDevice());
  EXPECT_FALSE(line_->SetSpeed(19200));
  line_->SendBreak();
  EXPECT_EQ(line_->write_calls(), 0);
}

TEST(LineKindTest, DescriptionsSayWhatTheLineIs) {
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  int closed_fd = dup(pipe_fds[0]);
  close(closed_fd);

  struct Case {
    int in_fd, out_fd;
    LineKind kind;
    const char* description;
  } cases[] = {
      {sockets[0], sockets[0], LineKind::kSocket, "socket"},
      {pipe_fds[0], pipe_fds[1], LineKind::kPipe, "pipe"},
      {fileno(file), fileno(file), LineKind::kFile, "file"},
      {closed_fd, closed_fd, LineKind::kClosed, "closed"},
  };
  for (const Case& c : cases) {
    Line line(c.in_fd, c.out_fd);
    EXPECT_EQ(line.kind(), c.kind) << c.description;
    EXPECT_EQ(line.Description(), c.description);
    EXPECT_EQ(line.IsOpen(), c.kind != LineKind::kClosed) << c.description;
  }
  Line closed(closed_fd, closed_fd);
  EXPECT_FALSE(closed.Carrier());
  EXPECT_FALSE(closed.ByteWaiting());

  fclose(file);
  for (int fd : {sockets[0], sockets[1], pipe_fds[0], pipe_fds[1]}) close(fd);
}

// A connected pair of stream sockets: a TCP connection on the loopback
// address of a family, as a BBS accepts a caller's, or a Unix socketpair
// (AF_UNIX). Both ends are -1 when the system has no such address.
struct StreamConnection {
  explicit StreamConnection(int family) {
    if (family == AF_UNIX) {
      int fds[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
        accepted = fds[0];
        connecting = fds[1];
      }
      return;
    }
    sockaddr_storage address{};
    socklen_t length = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (family == AF_INET6) {
      reinterpret_cast<sockaddr_in6&>(address).sin6_addr = in6addr_loopback;
    } else {
      reinterpret_cast<sockaddr_in&>(address).sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    address.ss_family = static_cast<sa_family_t>(family);
    auto* any = reinterpret_cast<sockaddr*>(&address);
    int listener = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener >= 0 && bind(listener, any, length) == 0 && listen(listener, 1) == 0 &&
        getsockname(listener, any, &length) == 0) {
      connecting = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connect(connecting, any, length) == 0) accepted = accept(listener, nullptr, nullptr);
    }
    if (listener >= 0) close(listener);
  }
  ~StreamConnection() {
    for (int fd : {accepted, connecting}) {
      if (fd >= 0) close(fd);
    }
  }
  int accepted = -1;
  int connecting = -1;
};

// A TCP option as getsockopt reads it: 1 or 0, or -1 when the socket has no
// such option (a Unix socket).
int TcpOption(int fd, int option) {
  int on = 0;
  socklen_t length = sizeof on;
  if (getsockopt(fd, IPPROTO_TCP, option, &on, &length) != 0) return -1;
  return on != 0 ? 1 : 0;
}

int NoDelay(int fd) { return TcpOption(fd, TCP_NODELAY); }

TEST(SocketKindLineTest, NagleIsOffWhileTheLineHoldsATcpSocketAndAsItWasAfterwards) {
  struct Case {
    const char* name;
    int family;
    bool accepted_end;  // the BBS's end of a call, or the end that connected (/S)
    int before;         // TCP_NODELAY as the BBS left it (-1: the socket has none)
    int held;           // while the line holds the socket
  } cases[] = {
      {"IPv4, accepted", AF_INET, true, 0, 1},
      {"IPv4, connected", AF_INET, false, 0, 1},
      {"IPv4, accepted, set by the BBS", AF_INET, true, 1, 1},
      {"IPv6, accepted", AF_INET6, true, 0, 1},
      {"Unix socketpair", AF_UNIX, true, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamConnection connection(c.family);
    if (connection.accepted < 0) {
      EXPECT_EQ(c.family, AF_INET6) << "no connection";
      continue;
    }
    const int fd = c.accepted_end ? connection.accepted : connection.connecting;
    const int peer = c.accepted_end ? connection.connecting : connection.accepted;
    if (c.before >= 0) {
      ASSERT_EQ(setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &c.before, sizeof c.before), 0);
    }
    {
      Line line(fd, fd);
      EXPECT_EQ(line.kind(), LineKind::kSocket);
      EXPECT_EQ(NoDelay(fd), c.held);
      line.Send("prompt");
      line.Flush();
      EXPECT_EQ(ReadFrom(peer, 6), "prompt");
      EXPECT_TRUE(line.Carrier());
    }
    EXPECT_EQ(NoDelay(fd), c.before) << "not given back as the BBS left it";
  }
}

// TCP_QUICKACK: 1 while the socket acknowledges at once, 0 while it delays
// acknowledgements.
int QuickAck(int fd) { return TcpOption(fd, TCP_QUICKACK); }

// Each way the line reads, on each kind of stream socket: a TCP socket the
// kernel has put in its delaying mode acknowledges what a read brings at
// once, so that a peer's next small write is not held back by Nagle's
// algorithm; a socket without TCP has no such option and is read as before.
TEST(SocketKindLineTest, AReadOnTcpAcknowledgesWhatItBroughtAtOnce) {
  enum class Read { kByte, kBulk, kBulkWithTelnet };
  struct Case {
    const char* name;
    int family;
    Read read;
    int after;  // TCP_QUICKACK after the read (-1: the socket has none)
  } cases[] = {
      {"IPv4, byte read", AF_INET, Read::kByte, 1},
      {"IPv4, bulk read", AF_INET, Read::kBulk, 1},
      {"IPv4, bulk read through telnet", AF_INET, Read::kBulkWithTelnet, 1},
      {"IPv6, bulk read", AF_INET6, Read::kBulk, 1},
      {"Unix socketpair, bulk read", AF_UNIX, Read::kBulk, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamConnection connection(c.family);
    if (connection.accepted < 0) {
      EXPECT_EQ(c.family, AF_INET6) << "no connection";
      continue;
    }
    const int fd = connection.accepted;
    Line line(fd, fd);
    if (c.read == Read::kBulkWithTelnet) line.UseTelnet();
    if (c.after >= 0) {  // as the kernel leaves a connection that writes too
      const int off = 0;
      ASSERT_EQ(setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &off, sizeof off), 0);
      ASSERT_EQ(QuickAck(fd), 0);
    }
    ASSERT_EQ(write(connection.connecting, "ZRQINIT", 7), 7);
    pollfd p = {fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    std::array<uint8_t, 16> got{};
    if (c.read == Read::kByte) {
      EXPECT_EQ(line.ReadByte(), 'Z');
    } else {
      EXPECT_EQ(line.ReadInto(got), 7u);
    }
    EXPECT_EQ(QuickAck(fd), c.after);
  }
}

// What the kernel still holds of the output on a socket and a pipe: what the
// peer has not read yet (a socket counts its own overhead with it), and
// nothing once the peer has read it all.
TEST(LineOutputInKernelTest, CountsWhatThePeerHasNotReadYet) {
  int sockets[2], input[2], output[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(output), 0);
  struct Case {
    const char* name;
    int in, out, peer;
  };
  const Case cases[] = {{"socket", sockets[0], sockets[0], sockets[1]},
                        {"pipe", input[0], output[1], output[0]}};
  const std::string text(3000, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Line line(c.in, c.out);
    EXPECT_EQ(line.OutputInKernel(), 0u);
    line.Send(text);
    line.Flush();
    EXPECT_GE(line.OutputInKernel(), text.size());
    char part[2000];
    ASSERT_EQ(read(c.peer, part, sizeof part), static_cast<ssize_t>(sizeof part));
    EXPECT_GT(line.OutputInKernel(), 0u) << "1000 bytes are still unread";
    EXPECT_EQ(ReadFrom(c.peer, 1000).size(), 1000u);
    EXPECT_EQ(line.OutputInKernel(), 0u);
  }
  for (int fd : {sockets[0], sockets[1], input[0], input[1], output[0], output[1]}) close(fd);
}

TEST(PipeLineTest, ClosedReaderIsAHangUpNotASigpipeDeath) {
  InstallSignalHandlers();
  int input[2], output[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(output), 0);
  {
    Line line(input[0], output[1]);
    EXPECT_TRUE(line.Carrier());
    close(output[0]);
    line.Send("anyone there?");
    line.Flush();
    EXPECT_FALSE(line.Carrier());
  }
  for (int fd : {input[0], input[1], output[1]}) close(fd);
}

TEST(PipeLineTest, EndOfInputIsAHangUpAfterTheLastByte) {
  int input[2], output[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(output), 0);
  {
    Line line(input[0], output[1]);
    WriteAll(input[1], "bye");
    close(input[1]);
    EXPECT_EQ(ReadWhileCarrier(line), "bye");
    EXPECT_FALSE(line.Carrier());
  }
  for (int fd : {input[0], output[0], output[1]}) close(fd);
}

// A pseudo-terminal pair as a BBS leaves it: the slave in cooked mode.
class PtyLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.OpenSlave());
    ASSERT_EQ(tcgetattr(pty_.slave(), &cooked_), 0);
  }

  kiv::testing::Pty pty_;
  termios cooked_{};
};

// The rows of a pseudo-terminal are whatever its master side set last, 0
// when nobody did.
TEST_F(PtyLineTest, TerminalRowsAreTheWindowTheMasterSideSet) {
  auto set_rows = [this](unsigned short rows) {
    winsize size{};
    size.ws_row = rows;
    size.ws_col = 80;
    ASSERT_EQ(ioctl(pty_.master(), TIOCSWINSZ, &size), 0);
  };
  set_rows(0);
  Line line(pty_.slave(), pty_.slave());
  EXPECT_EQ(line.TerminalRows(), 0);
  set_rows(40);
  EXPECT_EQ(line.TerminalRows(), 40);
  set_rows(57);
  EXPECT_EQ(line.TerminalRows(), 57);
  EXPECT_EQ(line.TelnetRows(), 0);
}

TEST_F(PtyLineTest, RawWhileOpenAndCookedAgainAfterRestore) {
  ASSERT_TRUE(cooked_.c_lflag & ICANON);  // the starting point is cooked
  Line line(pty_.slave(), pty_.slave());
  EXPECT_EQ(line.kind(), LineKind::kPseudoTerminal);
  EXPECT_EQ(line.Description(), pty_.slave_path() + " (terminal)");
  EXPECT_FALSE(line.SetSpeed(2400));

  termios raw{};
  ASSERT_EQ(tcgetattr(pty_.slave(), &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ICANON | ISIG | IEXTEN | ECHO), 0u);
  EXPECT_EQ(raw.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_TRUE(NonBlocking(pty_.slave()));

  line.Restore();
  termios after{};
  ASSERT_EQ(tcgetattr(pty_.slave(), &after), 0);
  EXPECT_EQ(after.c_lflag, cooked_.c_lflag);
  EXPECT_EQ(after.c_iflag, cooked_.c_iflag);
  EXPECT_EQ(after.c_oflag, cooked_.c_oflag);
  EXPECT_EQ(after.c_cflag, cooked_.c_cflag);
  EXPECT_FALSE(NonBlocking(pty_.slave()));
}

TEST_F(PtyLineTest, ControlBytesPassThroughUnchanged) {
  Line line(pty_.slave(), pty_.slave());
  // SI, SYN (lnext), ETX (intr), XON, XOFF, 0xFF and CR: a cooked line would
  // swallow, act on or translate each of them.
  const std::string typed = "\x0F\x16\x03\x11\x13\xFF\r";
  WriteAll(pty_.master(), typed);
  std::string got;
  auto deadline = steady_clock::now() + std::chrono::seconds(1);
  while (got.size() < typed.size() && steady_clock::now() < deadline) {
    line.Refresh();
    while (line.ByteWaiting()) got.push_back(static_cast<char>(line.ReadByte()));
  }
  EXPECT_EQ(got, typed);

  line.Send("\x11\x13line\n\xFF");
  line.Flush();
  EXPECT_EQ(ReadFrom(pty_.master(), 8), "\x11\x13line\n\xFF");  // no CR added before LF
  EXPECT_TRUE(line.Carrier());
}

// lrzsz's sz on the master side sets its mode there, which on Linux is the
// slave's: the line takes raw mode back at its next look at the carrier.
TEST_F(PtyLineTest, ModeChangedFromTheMasterSideIsMadeRawAgain) {
  Line line(pty_.slave(), pty_.slave());
  termios changed{};
  ASSERT_EQ(tcgetattr(pty_.master(), &changed), 0);
  changed.c_iflag |= IXON | BRKINT | ICRNL;
  changed.c_cc[VTIME] = 1;
  ASSERT_EQ(tcsetattr(pty_.master(), TCSANOW, &changed), 0);
  termios seen{};
  ASSERT_EQ(tcgetattr(pty_.slave(), &seen), 0);
  ASSERT_TRUE(seen.c_iflag & IXON);  // the master's request did reach the slave

  auto deadline = steady_clock::now() + std::chrono::seconds(1);
  do {
    EXPECT_TRUE(line.Carrier());
    ASSERT_EQ(tcgetattr(pty_.slave(), &seen), 0);
  } while ((seen.c_iflag & IXON) && steady_clock::now() < deadline);
  EXPECT_EQ(seen.c_iflag & (IXON | BRKINT | ICRNL), 0u);
  EXPECT_EQ(seen.c_cc[VTIME], 0);
  EXPECT_EQ(seen.c_lflag & (ICANON | ISIG | IEXTEN | ECHO), 0u);

  // What the line was given back is still the mode it found.
  line.Restore();
  ASSERT_EQ(tcgetattr(pty_.slave(), &seen), 0);
  EXPECT_EQ(seen.c_iflag, cooked_.c_iflag);
  EXPECT_EQ(seen.c_lflag, cooked_.c_lflag);
}

// kivz run on the master against a receiver on the slave: a pseudo-terminal
// (bulk queues, no modem lines), whose slave keeps the mode its program set.
TEST_F(PtyLineTest, OnTheMasterSideThePeersModeIsLeftAlone) {
  Line line(pty_.master(), pty_.master());
  EXPECT_EQ(line.kind(), LineKind::kPseudoTerminal);
  EXPECT_TRUE(line.Carrier());
  EXPECT_TRUE(line.ClearToSend());
  termios seen{};
  ASSERT_EQ(tcgetattr(pty_.slave(), &seen), 0);
  EXPECT_EQ(seen.c_lflag, cooked_.c_lflag);
  EXPECT_EQ(seen.c_iflag, cooked_.c_iflag);

  WriteAll(pty_.slave(), "\x11\x13\xFF");  // the master reads 8-bit clean as it is
  std::string got;
  auto deadline = steady_clock::now() + std::chrono::seconds(1);
  while (got.size() < 3 && steady_clock::now() < deadline) {
    line.Refresh();
    while (line.ByteWaiting()) got.push_back(static_cast<char>(line.ReadByte()));
  }
  EXPECT_EQ(got, "\x11\x13\xFF");
}

TEST_F(PtyLineTest, MasterCloseDropsTheCarrier) {
  Line line(pty_.slave(), pty_.slave());
  pty_.HangUp();
  EXPECT_TRUE(CarrierLostWithin(line, std::chrono::milliseconds(500)));
}

TEST_F(PtyLineTest, OpenDeviceOwnsAndClosesItsDescriptor) {
  std::unique_ptr<Line> line = Line::OpenDevice(pty_.slave_path());
  ASSERT_NE(line, nullptr);
  int fd = line->WakeFd();
  EXPECT_EQ(line->kind(), LineKind::kPseudoTerminal);
  line.reset();
  EXPECT_LT(fcntl(fd, F_GETFD), 0);

  errno = 0;
  EXPECT_EQ(Line::OpenDevice("/nonexistent/ttyS9"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

// A pseudo-terminal passes data on best in small writes: every write to one,
// from the door on the slave or from kivz on the master, is at most the
// line's write size (well below the kernel's 1792-byte buffer, above which a
// write takes two of them), both for the engine's bulk writes of two parts
// (a transmit queue that wraps) and for a flushed burst; the bulk writes
// follow one another until the parts are written. Sockets and pipes take
// each in one write. What arrives is every byte, in order.
TEST(LineWriteSizeTest, SmallWritesOnAPseudoTerminalWholeOnesElsewhere) {
  kiv::testing::Pty pty;
  ASSERT_TRUE(pty.OpenSlave());
  termios raw{};
  ASSERT_EQ(tcgetattr(pty.slave(), &raw), 0);
  cfmakeraw(&raw);  // as a receiver on the slave sets it, for the master's case
  ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &raw), 0);
  int sockets[2], pipe_fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  ASSERT_EQ(pipe(pipe_fds), 0);
  struct Case {
    const char* name;
    int in, out, peer;
    bool small;
  } cases[] = {
      {"socket", sockets[0], sockets[0], sockets[1], false},
      {"pipe", pipe_fds[0], pipe_fds[1], pipe_fds[0], false},
      {"pty slave (the door)", pty.slave(), pty.slave(), pty.master(), true},
      {"pty master (kivz)", pty.master(), pty.master(), pty.slave(), true},
  };
  std::string data(6000, '\0');
  std::mt19937 random(25);
  for (char& c : data) c = static_cast<char>(random());
  const auto bytes = [&data](size_t from, size_t n) {
    return std::span(reinterpret_cast<const uint8_t*>(data.data()) + from, n);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Line line(c.in, c.out);
    const size_t size = line.WriteSize();
    if (c.small) {
      EXPECT_LE(size, 1024u);
    } else {
      EXPECT_GE(size, data.size());
    }
    const auto writes_of = [&](size_t total) {
      return c.small ? static_cast<int64_t>((total + size - 1) / size) : 1;
    };
    // Two parts whose first is shorter than the write size and one whose first
    // is longer: 2,047 bytes each time, the transmit queue's most.
    for (size_t head : {300u, 1500u}) {
      SCOPED_TRACE(head);
      const int64_t calls = line.write_calls();
      EXPECT_EQ(line.WriteFrom(bytes(0, head), bytes(head, 2047 - head)), 2047u);
      EXPECT_EQ(line.write_calls() - calls, writes_of(2047));
      EXPECT_EQ(ReadFrom(c.peer, 2047), data.substr(0, 2047));
    }
    const int64_t calls = line.write_calls();
    line.Send(data.substr(0, 4096));  // a full buffer: written out at once
    EXPECT_EQ(line.write_calls() - calls, writes_of(4096));
    EXPECT_EQ(ReadFrom(c.peer, 4096), data.substr(0, 4096));
  }
  for (int fd : {sockets[0], sockets[1], pipe_fds[0], pipe_fds[1]}) close(fd);
}

// The writes of one bulk call stop where a full pseudo-terminal takes less,
// without waiting: the count says how far the bytes went, and they are the
// first ones, in order.
TEST(LineWriteSizeTest, BulkWritesStopWhereAFullPseudoTerminalTakesLess) {
  kiv::testing::Pty pty;
  ASSERT_TRUE(pty.OpenSlave());
  Line line(pty.slave(), pty.slave());
  std::string data(256 * 1024, '\0');
  std::mt19937 random(6);
  for (char& c : data) c = static_cast<char>(random());
  const auto all = std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  const size_t taken = line.WriteFrom(all.first(1000), all.subspan(1000));
  ASSERT_GT(taken, 0u);
  ASSERT_LT(taken, data.size());  // far more than a terminal holds
  EXPECT_EQ(ReadFrom(pty.master(), data.size(), 100), data.substr(0, taken));
}

TEST(PortTableTest, HoldsTheLinkOfEachPort) {
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  ClearPortTable();
  {
    Line one(sockets[0], sockets[0]);
    auto two = std::make_unique<Line>(sockets[1], sockets[1]);
    ServePort(1, &one);
    ServePort(255, two.get());
    ServePort(0, two.get());  // a handed-over line without a port number
    ServePort(-1, &one);      // out of range: ignored
    ServePort(256, &one);     // out of range: ignored
    EXPECT_EQ(PortLink(1), &one);
    EXPECT_EQ(PortLink(255), two.get());
    EXPECT_EQ(PortLink(0), two.get());
    EXPECT_EQ(PortLink(2), nullptr);
    EXPECT_EQ(PortLink(-1), nullptr);
    EXPECT_EQ(PortLink(256), nullptr);
    two.reset();  // a link that goes away leaves no dangling entry
    EXPECT_EQ(PortLink(255), nullptr);
    EXPECT_EQ(PortLink(0), nullptr);
    ClearPortTable();
    EXPECT_EQ(PortLink(1), nullptr);
  }
  close(sockets[0]);
  close(sockets[1]);
}

TEST(InheritedLineTest, ReplacedByATestLinkAndBackToStandardIo) {
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  auto line = std::make_unique<Line>(sockets[0], sockets[0]);
  Line* raw = line.get();
  SetInheritedLine(std::move(line));
  EXPECT_EQ(&InheritedLine(), raw);
  raw->Send("bye");
  RestoreLines();  // program end: queued output goes out, the mode comes back
  EXPECT_FALSE(NonBlocking(sockets[0]));
  EXPECT_EQ(ReadFrom(sockets[1], 3, 100), "bye");
  SetInheritedLine(nullptr);
  EXPECT_EQ(InheritedLine().WakeFd(), STDIN_FILENO);
  SetInheritedLine(nullptr);  // gives standard input/output their mode back
  close(sockets[0]);
  close(sockets[1]);
}

// The telnet layer on a socket line.

const std::string kIac = "\xFF";
std::string Cmd(uint8_t verb, uint8_t option) {
  return {static_cast<char>(telnet::kIac), static_cast<char>(verb), static_cast<char>(option)};
}

// How a caller's telnet escapes data, and takes escaped data back, when the
// stream holds no commands.
std::string Escape(const std::string& data, bool binary) {
  std::string wire;
  for (char c : data) {
    wire.push_back(c);
    if (c == kIac[0]) wire.push_back(c);
    if (c == '\r' && !binary) wire.push_back('\0');  // the data below has no CR LF
  }
  return wire;
}
std::string Unescape(const std::string& wire, bool binary) {
  std::string data;
  for (size_t i = 0; i < wire.size(); ++i) {
    data.push_back(wire[i]);
    bool pair = wire[i] == kIac[0] || (wire[i] == '\r' && !binary && wire[i + 1] == '\0');
    if (pair && i + 1 < wire.size()) ++i;
  }
  return data;
}

std::string Noise(size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\xFF');
  for (size_t i = 0; i < size; i += 2)
    bytes[i] = static_cast<char>(random());  // every other one 0xFF
  return bytes;
}

const std::string kOpening =
    Cmd(telnet::kWill, telnet::kEcho) + Cmd(telnet::kWill, telnet::kSuppressGoAhead) +
    Cmd(telnet::kWill, telnet::kBinary) + Cmd(telnet::kDo, telnet::kBinary) +
    Cmd(telnet::kDo, telnet::kSuppressGoAhead) + Cmd(telnet::kDo, telnet::kNaws);

// The peer plays the caller's telnet, with its own small escaping (no codec
// of ours) to check the wire.
class TelnetLineTest : public SocketLineTest {
 protected:
  void SetUp() override {
    SocketLineTest::SetUp();
    line_->UseTelnet();
    ASSERT_EQ(ReadFrom(peer_fd_, kOpening.size()), kOpening);
  }
  // The caller's telnet says yes to every request of the door.
  void AgreeToAll() {
    WriteAll(peer_fd_, Cmd(telnet::kDo, telnet::kEcho) +
                           Cmd(telnet::kDo, telnet::kSuppressGoAhead) +
                           Cmd(telnet::kDo, telnet::kBinary) + Cmd(telnet::kWill, telnet::kBinary) +
                           Cmd(telnet::kWill, telnet::kSuppressGoAhead));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    line_->Refresh();
  }
  std::string ReadBytes(size_t count) {
    std::string got;
    auto deadline = steady_clock::now() + std::chrono::seconds(1);
    while (got.size() < count && steady_clock::now() < deadline) {
      int byte = line_->ReadByte();
      if (byte >= 0) got.push_back(static_cast<char>(byte));
    }
    return got;
  }
};

TEST_F(TelnetLineTest, AgreementEndsTheExchangeAndOtherOptionsAreRefused) {
  EXPECT_EQ(line_->Description(), "socket, telnet");
  line_->UseTelnet();  // nothing asked twice
  AgreeToAll();
  EXPECT_EQ(ReadFrom(peer_fd_, 1, 100), "");  // answers to our own requests end it
  // TERMINAL-TYPE (24) offered, the door's own NAWS (31) asked for: refused
  // once each.
  WriteAll(peer_fd_, Cmd(telnet::kWill, 24) + "A" + Cmd(telnet::kDo, 31));
  EXPECT_EQ(ReadBytes(1), "A");
  EXPECT_EQ(ReadFrom(peer_fd_, 6), Cmd(telnet::kDont, 24) + Cmd(telnet::kWont, 31));
}

// What the caller's telnet reports comes out of the line's reads, not its
// data; each report replaces the last. Without telnet a line knows nothing.
TEST_F(TelnetLineTest, TheCallersWindowRowsFollowItsReports) {
  EXPECT_EQ(line_->TelnetRows(), 0);
  const std::string sb = kIac + static_cast<char>(telnet::kSb) + static_cast<char>(telnet::kNaws);
  const std::string se = kIac + static_cast<char>(telnet::kSe);
  WriteAll(peer_fd_, Cmd(telnet::kWill, telnet::kNaws) + sb + std::string("\0\x50\0\x28", 4) +
                         se + "A");
  EXPECT_EQ(ReadBytes(1), "A");
  EXPECT_EQ(line_->TelnetRows(), 40);
  WriteAll(peer_fd_, sb + std::string("\0\x50\x01", 3) + kIac + kIac + se + "B");
  EXPECT_EQ(ReadBytes(1), "B");
  EXPECT_EQ(line_->TelnetRows(), 511);
  EXPECT_EQ(ReadFrom(peer_fd_, 1, 100), "");  // the answer to our request is not answered
  EXPECT_EQ(line_->TerminalRows(), 0);        // a socket has no window of its own
}

TEST_F(TelnetLineTest, TextAndLineEndsAreEscapedUntilTheCallerTakesBinary) {
  line_->Send("a\xFF");
  line_->Send('\r');
  line_->Send('\n');  // one burst: the pair is seen whole
  line_->Send("b\r");
  line_->Flush();
  EXPECT_EQ(ReadFrom(peer_fd_, 8), std::string("a\xFF\xFF\r\nb\r\0", 8));
  AgreeToAll();
  line_->Send("\xFF\r");
  line_->Flush();
  EXPECT_EQ(ReadFrom(peer_fd_, 3), "\xFF\xFF\r");
}

TEST_F(TelnetLineTest, ReceivedCommandsAreTakenOutEvenWhenCutAcrossReads) {
  const std::string wire = "x" + kIac + kIac + "y\r" + std::string(1, '\0') + kIac +
                           std::string(1, static_cast<char>(telnet::kSb)) + "\x18\x01" + kIac +
                           "\xF0" + "z" + kIac;
  const std::string rest = kIac + "\r\n";
  for (size_t cut = 1; cut < wire.size(); ++cut) {
    WriteAll(peer_fd_, wire.substr(0, cut));
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    line_->Refresh();  // one read ends at the cut
    WriteAll(peer_fd_, wire.substr(cut) + rest);
    EXPECT_EQ(ReadBytes(6), "x\xFFy\rz\xFF") << "cut at " << cut;
    EXPECT_EQ(ReadBytes(1), "\r") << "cut at " << cut;
    EXPECT_EQ(line_->ReadByte(), -1) << "cut at " << cut;
  }
}

TEST_F(TelnetLineTest, ReadIntoHandsOutDecodedDataInBulk) {
  AgreeToAll();
  const std::string data = Noise(1 << 20);
  std::thread writer([&] {
    std::string wire = Escape(data, true);
    for (size_t pos = 0; pos < wire.size(); pos += 65536)
      WriteAll(peer_fd_, wire.substr(pos, 65536));
  });
  std::string got;
  int calls = 0;
  std::array<uint8_t, 2048> ring;
  auto deadline = steady_clock::now() + std::chrono::seconds(10);
  while (got.size() < data.size() && steady_clock::now() < deadline) {
    line_->WaitReady(100, true, false);
    size_t n = line_->ReadInto(std::span(ring).first(1500), std::span(ring).subspan(1500));
    ++calls;
    got.append(reinterpret_cast<const char*>(ring.data()), n);
  }
  writer.join();
  EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes";
  EXPECT_LT(calls, 2000);  // 2 KiB a call, not a byte
}

// The engine hands out 2 KiB at a time and counts what the line took: every
// byte taken arrives exactly once, even though its encoding is longer and the
// socket takes it in pieces.
TEST_F(TelnetLineTest, WriteFromTakesWholeChunksAndLosesNoEncodedByte) {
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "not binary");
    if (binary) AgreeToAll();
    int small = 4096;
    setsockopt(door_fd_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::string data = Noise(1 << 20);
    for (size_t i = 0; i < data.size(); i += 97) data[i] = '\r';
    for (size_t i = 1; i < data.size(); ++i) {
      if (data[i - 1] == '\r' && data[i] == '\n') data[i] = 'n';
    }
    std::string wire;
    std::thread reader([&] { wire = ReadFrom(peer_fd_, Escape(data, binary).size(), 2000); });
    size_t taken = 0;
    const int64_t calls_before = line_->write_calls();
    auto deadline = steady_clock::now() + std::chrono::seconds(10);
    while ((taken < data.size() || line_->OutputPending()) && steady_clock::now() < deadline) {
      auto bytes = std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size());
      size_t chunk = std::min<size_t>(2048, data.size() - taken);
      size_t n = line_->WriteFrom(bytes.subspan(taken, chunk / 2),
                                  bytes.subspan(taken + chunk / 2, chunk - chunk / 2));
      ASSERT_TRUE(n == 0 || n == chunk);
      taken += n;
      if (n == 0) line_->WaitReady(10, false, true);
    }
    reader.join();
    EXPECT_EQ(taken, data.size());
    EXPECT_TRUE(Unescape(wire, binary) == data) << wire.size() << " bytes on the wire";
    EXPECT_LT(line_->write_calls() - calls_before, 8000);
  }
}

TEST_F(TelnetLineTest, DroppedInputStillHasItsNegotiationAnswered) {
  WriteAll(peer_fd_, "junk" + Cmd(telnet::kDo, 24) + "more");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  line_->PurgeInput();
  EXPECT_EQ(line_->ReadByte(), -1);
  EXPECT_EQ(ReadFrom(peer_fd_, 3), Cmd(telnet::kWont, 24));
}

TEST_F(TelnetLineTest, HangUpDropsTheCarrier) {
  WriteAll(peer_fd_, "bye" + Cmd(telnet::kWill, 24));
  HangUp();
  EXPECT_EQ(ReadBytes(3), "bye");
  auto deadline = steady_clock::now() + std::chrono::milliseconds(500);
  while (line_->Carrier() && steady_clock::now() < deadline) line_->ReadByte();
  EXPECT_FALSE(line_->Carrier());
  EXPECT_TRUE(line_->HungUp());
}

}  // namespace
}  // namespace kiv::platform
