// A pseudo-terminal for the tests of terminals and serial devices: the master
// is the far end (the caller's modem, or the terminal a test plays), the slave
// the door's terminal or device, opened by the door by its path or by the test
// with OpenSlave. Both ends are closed at the end.
//
// A pseudo-terminal has no modem lines: no DCD (the door sees its carrier go
// only when the master is closed, as a hang-up of the descriptor), no CTS
// (output is never held back), and no speed or character frame.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace kiv::testing {

class Pty {
 public:
  // Opens the master; a failure fails the test.
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int master() const { return master_; }
  int slave() const { return slave_; }
  const std::string& slave_path() const { return slave_path_; }

  // Opens the slave for the test itself; false (and a failed test) when it
  // cannot be opened.
  bool OpenSlave();

  // What the door sent, until `size` bytes have come or nothing more arrives
  // for quiet_ms.
  std::string Read(size_t size, int quiet_ms = 500);
  // Bytes the caller types.
  void Type(const std::string& bytes);
  // The modem hangs up: on a pseudo-terminal, the master closes.
  void HangUp();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
};

// Polls until done() holds or a second has passed.
bool Within1s(const std::function<bool()>& done);

}  // namespace kiv::testing
