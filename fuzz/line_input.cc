// The line input on any stream of keys from a remote caller, who then hangs
// up: lines are read until the hang-up ends the session. The first byte says
// whether the caller's terminal speaks UTF-8 and whether the line is telnet.
// Every line is as the prompt loop relies on: at most 255 characters, split
// at ";", and nothing in it but TAB, printable ASCII and (from a UTF-8
// caller) the CP437 characters decoded for it.
#include <sys/socket.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>

#include "doorkit/door_input.h"
#include "doorkit/door_session.h"
#include "doorkit/status_line.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::signal(SIGPIPE, SIG_IGN);  // as the door's own signal handling has it
  return 0;
}

namespace {

bool WellFormed(const std::string& line, bool utf8) {
  if (line.size() > 255) return false;
  for (char ch : line) {
    const auto c = static_cast<unsigned char>(ch);
    const bool text = ch == '\t' || (c >= 32 && c <= 126) || (utf8 && c >= 0x80);
    if (!text || ch == ';') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kiv;
  std::string_view keys(reinterpret_cast<const char*>(data), size);
  if (keys.size() > 8192) return -1;  // the echo must fit the socket's buffer
  const uint8_t modes = fuzz::TakeByte(keys);
  testing::DoorFixture door;
  door::DoorConfig& config = door::WritableConfig();
  config.Utf8 = (modes & 1) != 0;
  config.Telnet = (modes & 2) != 0 ? door::TelnetMode::kOn : door::TelnetMode::kOff;
  config.TimeLeft = 60;
  door::State().StartMs = door::ReadMilliseconds();
  door::NoteActivity();
  testing::LinePair line;
  line.ConnectCaller();
  line.Type(std::string(keys));
  shutdown(line.peer_fd(), SHUT_WR);
  fuzz::Survive([&] {
    for (;;)
      if (!WellFormed(door::DoorReadLine(), config.Utf8)) std::abort();
  });
  return 0;
}
