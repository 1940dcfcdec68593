// How many write(2) calls one 60-line screen of colour-coded text costs a
// remote caller: the door queues every character and the line leaves in
// bursts when the door waits for the next key.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "doorkit/comm.h"
#include "doorkit/door_session.h"
#include "doorkit/environment.h"
#include "platform/line.h"
#include "shell/color_codes.h"

int main() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 1;
  size_t received = 0;
  std::thread caller([&] {
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[1], buf, sizeof buf)) > 0) received += static_cast<size_t>(n);
  });

  using namespace kiv;
  platform::SetInheritedLine(std::make_unique<platform::Line>(fds[0], fds[0]));
  door::DoorConfig& s = door::WritableConfig();
  s.Comm = door::CommMethod::kFossil;
  s.ComPort = 1;
  s.LocalMode = false;
  door::DoorPortReopen();

  platform::Line& line = platform::InheritedLine();
  int64_t before = line.write_calls();
  for (int i = 1; i <= 60; ++i) {
    shell::WriteColorCodedLine("`3Line `!" + std::to_string(i) + "`7 " + std::string(60, 'x'));
  }
  door::SendAndDraw();  // what the wait for the next key does first
  int64_t calls = line.write_calls() - before;

  platform::SetInheritedLine(nullptr);
  shutdown(fds[0], SHUT_WR);
  caller.join();
  std::printf("one 60-line screen: %zu bytes to the caller in %lld write calls\n", received,
              static_cast<long long>(calls));
  return 0;
}
