// kiv's command line: any parameters (the input cut at NUL, as argv holds
// them), first asked for a fault and, when it finds none, applied to the
// session. A command line without a fault never gives a node out of
// 1..65535 (none that wraps to 0), and applying it ends the door only as a
// start-up failure.
#include "doorkit/command_line.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/door_session.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kiv;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parameters;
  for (size_t at; (at = text.find('\0')) != std::string_view::npos;) {
    parameters.emplace_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  if (!text.empty()) parameters.emplace_back(text);

  testing::DoorFixture door;
  door::SetCommandLine(parameters);
  if (!door::CommandLineFault()) {
    fuzz::Survive([] {
      door::ApplyCommandLineSwitches();
      const door::DoorConfig& config = door::Config();
      if (config.NodeFromCommandLine && config.Node < 1) std::abort();
    });
  }
  door::SetCommandLine({});
  return 0;
}
