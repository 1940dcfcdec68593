// ConnectTcp against listeners of the test on the loopback addresses.
#include "platform/tcp_connect.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kiv::platform {
namespace {

// A socket listening on a free port of a loopback address (IPv4 or IPv6);
// fd() < 0 when the system has no such address.
class Listener {
 public:
  explicit Listener(int family) {
    fd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address{};
    socklen_t length;
    if (family == AF_INET6) {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
      v6.sin6_family = AF_INET6;
      v6.sin6_addr = in6addr_loopback;
      length = sizeof v6;
    } else {
      auto& v4 = reinterpret_cast<sockaddr_in&>(address);
      v4.sin_family = AF_INET;
      v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof v4;
    }
    auto* any = reinterpret_cast<sockaddr*>(&address);
    if (fd_ < 0 || bind(fd_, any, length) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, any, &length) != 0) {
      Close();
      return;
    }
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                     : reinterpret_cast<sockaddr_in&>(address).sin_port);
  }
  ~Listener() { Close(); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }
  std::string port() const { return std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The two ends talk: what the connecting side writes arrives at the accepted one.
void ExpectConnected(int fd, const Listener& listener) {
  ASSERT_GE(fd, 0);
  int accepted = accept(listener.fd(), nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  ASSERT_EQ(write(fd, "hi", 2), 2);
  char got[2];
  EXPECT_EQ(read(accepted, got, 2), 2);
  EXPECT_EQ(std::string(got, 2), "hi");
  close(accepted);
  close(fd);
}

TEST(ConnectTcpTest, ReachesNumericAddressesAndNames) {
  Listener v4(AF_INET);
  ASSERT_GE(v4.fd(), 0);
  std::string why;
  ExpectConnected(ConnectTcp("127.0.0.1", v4.port(), 1000, why), v4);
  // localhost may resolve to ::1 first, where nobody listens: the next
  // address is tried.
  ExpectConnected(ConnectTcp("localhost", v4.port(), 1000, why), v4);

  Listener v6(AF_INET6);
  if (v6.fd() < 0) GTEST_SKIP() << "no IPv6 loopback address";
  ExpectConnected(ConnectTcp("::1", v6.port(), 1000, why), v6);
}

TEST(ConnectTcpTest, RefusedPortFailsWithTheSystemsReason) {
  Listener gone(AF_INET);
  std::string port = gone.port();
  gone.Close();
  std::string why;
  errno = 0;
  EXPECT_EQ(ConnectTcp("127.0.0.1", port, 1000, why), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  EXPECT_EQ(why, "Connection refused");
}

TEST(ConnectTcpTest, PortThatIsNoNumberFailsAtOnce) {
  std::string why;
  EXPECT_EQ(ConnectTcp("127.0.0.1", "telnet", 1000, why), -1);
  EXPECT_FALSE(why.empty());
}

}  // namespace
}  // namespace kiv::platform
