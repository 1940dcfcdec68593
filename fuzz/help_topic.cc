// The help file's topic search and display on any help.txt: the first line
// of the input is the topic asked for (upper-cased, as the prompt gives it),
// the rest is the file, shown on the local screen of a local session.
#include <algorithm>
#include <string>
#include <string_view>

#include "doorkit/door_session.h"
#include "doorkit/status_line.h"
#include "fuzz_support.h"
#include "platform/ascii_case.h"
#include "shell/help.h"
#include "shell/shell.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kiv;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t topic_end = std::min(input.find('\n'), input.size());
  const std::string topic = platform::UpperCase(input.substr(0, topic_end));
  testing::TempDir& dir = fuzz::Scratch();
  dir.WriteFile(shell::kHelpFileName, std::string(input.substr(std::min(topic_end + 1, size))));

  testing::DoorFixture door;
  door::WritableConfig().LocalMode = true;
  door::WritableConfig().TimeLeft = 60;
  door::State().StartMs = door::ReadMilliseconds();
  door::NoteActivity();
  shell::ResetShellState();
  shell::Shell().StartDir = dir.path() + "/";
  fuzz::Survive([&] { shell::ShowHelpTopic(topic); });
  shell::ResetShellState();
  return 0;
}
