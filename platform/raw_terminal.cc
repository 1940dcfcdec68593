#include "platform/raw_terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/binary_file.h"

namespace kiv::platform {

bool TerminalSize(int fd, int& columns, int& rows) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return false;
  columns = size.ws_col;
  rows = size.ws_row;
  return true;
}

bool RawTerminal::Enter(std::string_view opening, std::string closing) {
  if (entered_) return true;
  if (tcgetattr(in_fd_, &saved_) != 0) return false;
  termios raw = saved_;
  cfmakeraw(&raw);
  if (tcsetattr(in_fd_, TCSAFLUSH, &raw) != 0) return false;
  entered_ = true;
  closing_ = std::move(closing);
  WriteBinary(out_fd_, opening.data(), opening.size());
  return true;
}

void RawTerminal::Restore() {
  if (!entered_) return;
  entered_ = false;
  WriteBinary(out_fd_, closing_.data(), closing_.size());
  tcsetattr(in_fd_, TCSADRAIN, &saved_);
}

namespace {

int signal_pipe[2] = {-1, -1};
volatile sig_atomic_t stop_signal = 0;
volatile sig_atomic_t resized = 0;

void OnTerminalSignal(int signal_number) {
  const int saved_errno = errno;
  if (signal_number == SIGWINCH) {
    resized = 1;
  } else if (stop_signal == 0) {
    stop_signal = signal_number;
  }
  const char wake = 1;
  // A full pipe already wakes the wait; nothing to do when the write fails.
  [[maybe_unused]] ssize_t written = write(signal_pipe[1], &wake, 1);
  errno = saved_errno;
}

bool Catch(int signal_number) {
  struct sigaction action {};
  action.sa_handler = OnTerminalSignal;
  sigemptyset(&action.sa_mask);
  return sigaction(signal_number, &action, nullptr) == 0;
}

}  // namespace

bool InstallTerminalSignals() {
  if (signal_pipe[0] < 0 && pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  signal(SIGPIPE, SIG_IGN);
  return Catch(SIGINT) && Catch(SIGTERM) && Catch(SIGHUP) && Catch(SIGWINCH);
}

int TerminalSignalFd() { return signal_pipe[0]; }

int StopSignal() { return stop_signal; }

bool TakeResize() {
  char drained[64];
  while (read(signal_pipe[0], drained, sizeof drained) > 0) {
  }
  const bool was = resized != 0;
  resized = 0;
  return was;
}

}  // namespace kiv::platform
