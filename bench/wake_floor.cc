// The least a once-a-second status clock can cost on this machine: a process
// that waits for its terminal's input for up to a second, as an idle door
// does, and then writes a clock digit to the terminal. The idle bench runs
// as many of these as it runs sessions, so that its figure for the sessions
// stands beside what the kernel's wake-ups alone cost here.
#include <poll.h>
#include <unistd.h>

int main() {
  char clock[] = "\x1b[25;78H0\x1b[5;4H";
  for (int tick = 0;; ++tick) {
    pollfd keyboard{STDIN_FILENO, POLLIN, 0};
    if (poll(&keyboard, 1, 1000) > 0) {
      char key;
      if (read(STDIN_FILENO, &key, 1) <= 0) return 0;
    }
    clock[8] = static_cast<char>('0' + tick % 10);
    if (write(STDOUT_FILENO, clock, sizeof clock - 1) < 0) return 0;
  }
}
