// The sysop's terminal handed to a program that draws on it itself (kivmon):
// raw mode and an opening sequence (the alternate screen, say) on entry; the
// closing sequence and the modes as they were on every way out, signals
// included, since the program returns through the destructor for those too.
#pragma once

#include <termios.h>

#include <string>
#include <string_view>

namespace kiv::platform {

// The size of the terminal open on fd; false with errno when fd is no terminal.
bool TerminalSize(int fd, int& columns, int& rows);

class RawTerminal {
 public:
  RawTerminal(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {}
  ~RawTerminal() { Restore(); }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  // Raw input and output (no echo, no signals from keys, bytes as typed),
  // then writes opening; closing is written again by Restore. False with
  // errno when in_fd is no terminal; nothing is changed then.
  bool Enter(std::string_view opening, std::string closing);
  // Writes the closing sequence and puts the modes back; once only.
  void Restore();

 private:
  int in_fd_;
  int out_fd_;
  bool entered_ = false;
  termios saved_{};
  std::string closing_;
};

// Signals that concern a program owning the terminal: SIGINT, SIGTERM and
// SIGHUP ask it to stop, SIGWINCH says the window changed size; SIGPIPE is
// ignored, so that a write to a closed socket fails instead. Each handler
// writes a byte to a pipe, so a wait that watches TerminalSignalFd() wakes for
// a signal however it falls around the wait.
bool InstallTerminalSignals();
int TerminalSignalFd();
// The signal that asked to stop, 0 while none has.
int StopSignal();
// True once after each change of the window's size; empties the pipe.
bool TakeResize();

}  // namespace kiv::platform
