// The start-up wait for the caller's terminal: the RIP query and the
// cursor-position request go out, and the caller's answer (a RIPscrip
// version, a cursor report, keys typed early, telnet and escape sequences)
// comes in turns, the input cut at kTurnMark: the first at once, each next
// one a moment into the door's next wait, an empty turn once the whole wait
// has passed. Then the caller hangs up, or (first byte, bit 0) stays
// silent. The wait never outlasts its bound on the door's clock, and what
// is left goes to the prompt, whose lines are at most 255 characters.
#include <sys/socket.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/door_input.h"
#include "doorkit/door_session.h"
#include "doorkit/environment.h"
#include "doorkit/status_line.h"
#include "fuzz_support.h"
#include "peer_drain.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::signal(SIGPIPE, SIG_IGN);  // as the door's own signal handling has it
  return 0;
}

namespace {

using namespace kiv;

constexpr std::string_view kTurnMark = "~TURN~";
// The wait's own bound (222 ms and 666 polls of 2 ms) and a draw's worth more.
constexpr int64_t kWaitBoundMs = 222 + 666 * 2 + 100;

// The door's clock, which is also the caller: each sleep of the door brings
// the caller's next turn; after the last the caller hangs up unless silent.
class CallerClock : public platform::TestClock {
 public:
  CallerClock(testing::LinePair& line, std::vector<std::string> turns, bool silent)
      : TestClock({1995, 3, 7}, {10, 0, 0, 0}),
        line_(line),
        turns_(std::move(turns)),
        silent_(silent) {
    NextTurn();
  }
  void Sleep(int ms, std::span<const int> wake_fds = {}) override {
    const bool silent = next_ == turns_.size() || turns_[next_].empty();
    TestClock::Sleep(silent ? ms : std::min(ms, 1), wake_fds);
    NextTurn();
  }

 private:
  void NextTurn() {
    if (next_ < turns_.size()) line_.Type(turns_[next_++]);
    if (next_ == turns_.size() && !silent_ && !shut_) {
      shutdown(line_.peer_fd(), SHUT_WR);
      shut_ = true;
    }
  }
  testing::LinePair& line_;
  std::vector<std::string> turns_;
  size_t next_ = 0;
  bool silent_;
  bool shut_ = false;
};

std::vector<std::string> Turns(std::string_view input) {
  std::vector<std::string> turns;
  for (size_t at; (at = input.find(kTurnMark)) != std::string_view::npos;) {
    turns.emplace_back(input.substr(0, at));
    input.remove_prefix(at + kTurnMark.size());
  }
  turns.emplace_back(input);
  return turns;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.size() > 8192) return -1;  // within the socket's buffer
  const uint8_t modes = fuzz::TakeByte(input);

  testing::DoorFixture door;
  door::DoorConfig& config = door::WritableConfig();
  config.Utf8 = (modes & 2) != 0;
  config.Telnet = (modes & 4) != 0 ? door::TelnetMode::kOn : door::TelnetMode::kOff;
  config.TimeLeft = 60;
  testing::LinePair line;
  line.ConnectCaller();
  CallerClock clock(line, Turns(input), (modes & 1) != 0);
  fuzz::PeerDrain drain(line.peer_fd());  // the echo of a long input fills the line
  door::UseClock(&clock);
  door::State().StartMs = door::ReadMilliseconds();
  door::NoteActivity();
  fuzz::Survive([&] {
    door::DetectRip();
    if (clock.Milliseconds() > kWaitBoundMs) std::abort();
    // What follows is read at the prompt, until the caller hangs up or the
    // silent caller's input is over.
    while (!(modes & 1) || door::CommCharAvailable()) {
      if (door::DoorReadLine().size() > 255) std::abort();
    }
  });
  door::UseClock(&door.clock());
  return 0;
}
