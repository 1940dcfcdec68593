// The line input on any stream of keys from a remote caller, who then hangs
// up: lines are read until the hang-up ends the session. The first byte says
// whether the caller's terminal speaks UTF-8 and whether the line is telnet.
#include <sys/socket.h>

#include <csignal>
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
  fuzz::Survive([] {
    for (;;) door::DoorReadLine();
  });
  return 0;
}
