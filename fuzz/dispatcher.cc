// The prompt's commands on any keys a remote caller types: the lines go
// through the prompt loop to the dispatcher and the file commands (DIR and
// its switches, REN, DEL, CDUP, HOME, HELP, SZ and RZ with their arguments,
// wildcards, quotes and relative paths), and what follows a line answers
// its pager or its transfer. The caller's tree is made fresh for each
// input, with a file and a link beside it that lead out of it; whatever the
// caller types, what lies outside the tree stays as it was. The first byte
// sets the session: a UTF-8 caller, a small upload allowance, and a start
// in the uploads directory.
#include <sys/socket.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "doorkit/door_session.h"
#include "doorkit/status_line.h"
#include "fuzz_support.h"
#include "peer_drain.h"
#include "platform/dos_files.h"
#include "shell/shell.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::signal(SIGPIPE, SIG_IGN);  // as the door's own signal handling has it
  return 0;
}

namespace {

namespace fs = std::filesystem;
using namespace kiv;

constexpr char kOutside[] = "not the caller's\r\n";

// The caller's tree users/7 under the start directory, and beside it a file
// of somebody else's that links inside the tree lead to.
void MakeTree(const testing::TempDir& start) {
  fs::create_directories(start / "users/7/uploads");
  fs::create_directories(start / "users/7/DOCS");
  start.WriteFile("OUTSIDE.TXT", kOutside);
  start.WriteFile("users/7/REPORT.TXT", "report\r\n");
  start.WriteFile("users/7/readme.txt", "small letters\r\n");
  start.WriteFile("users/7/ARCHIVE.ZIP", std::string(3000, 'z'));
  start.WriteFile("users/7/DOCS/NOTES.DOC", "notes");
  start.WriteFile("users/7/uploads/UP.BIN", "uploaded");
  fs::create_symlink(start / "OUTSIDE.TXT", start / "users/7/OUT.TXT");
  fs::create_symlink(start.path(), start / "users/7/UP");
}

// What lies outside the caller's tree: every entry of the start directory
// but users/, and OUTSIDE.TXT's bytes.
bool OutsideAsItWas(const testing::TempDir& start) {
  for (const fs::directory_entry& entry : fs::directory_iterator(start.path())) {
    const std::string name = entry.path().filename().string();
    if (name != "users" && name != "OUTSIDE.TXT" && name != "kiv.log") return false;
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(start / "users")) {
    if (entry.path().filename() != "7") return false;
  }
  return start.Exists("OUTSIDE.TXT") && start.ReadFile("OUTSIDE.TXT") == kOutside;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view keys(reinterpret_cast<const char*>(data), size);
  if (keys.size() > 8192) return -1;  // within the socket's buffer
  const uint8_t modes = fuzz::TakeByte(keys);

  testing::TempDir start;
  MakeTree(start);
  {
    testing::DoorFixture door;
    door::DoorConfig& config = door::WritableConfig();
    config.Utf8 = (modes & 1) != 0;
    config.TimeLeft = 60;
    config.UserFirstName = "JOHN";
    config.UserLastName = "DOE";
    door::State().StartMs = door::ReadMilliseconds();
    door::NoteActivity();
    shell::ResetShellState();
    shell::ShellState& state = shell::Shell();
    if (modes & 2) state.Config.MaxUserSize = 4096;
    state.StartDir = start.path() + "/";
    state.CurrentUser = shell::UserEntry{"JOHN DOE", 7, 0};
    start.Enter();  // back to where the run was at the end
    platform::ChangeDirectory(start / "users/7");
    state.HomeDir = platform::CurrentDirectory() + "/";
    state.CurrentDir = state.HomeDir;
    if (modes & 4) {
      platform::ChangeDirectory("uploads");
      state.CurrentDir = platform::CurrentDirectory() + "/";
    }
    state.Log.Open(start / "kiv.log");

    testing::LinePair line;
    line.ConnectCaller();
    line.Type(std::string(keys));
    shutdown(line.peer_fd(), SHUT_WR);
    fuzz::PeerDrain drain(line.peer_fd());
    fuzz::Survive([] { shell::PromptLoop(); });
    shell::ResetShellState();
  }
  if (!OutsideAsItWas(start)) std::abort();
  return 0;
}
