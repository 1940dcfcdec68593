// ESC on the sysop's keyboard in the middle of a transfer, with lrzsz as the
// caller's program: the engine cancels, the status window gives the screen
// back exactly, the file being sent is untouched and a partial upload stays
// on disk for a resume.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/line.h"
#include "tests/support/test_support.h"
#include "zmodem/receiver.h"
#include "zmodem/sender.h"
#include "zmodem/transfer_services.h"
#include "zmodem/zmodem_state.h"

extern char** environ;

namespace kiv::zmodem {
namespace {

namespace fs = std::filesystem;

// A keyboard on which the sysop presses ESC once the transfer is under way:
// when the first file in a directory has grown past 1 MiB.
class EscWhenUnderWay : public platform::ConsoleFront {
 public:
  explicit EscWhenUnderWay(std::string watched) : watched_(std::move(watched)) {}
  void Draw(const platform::Screen&) override {}
  void ReadKeys(platform::KeyQueue& keys) override {
    if (pressed_) return;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(watched_, ec)) {
      if (entry.is_regular_file(ec) && entry.file_size(ec) > (1u << 20)) {
        keys.Push(27);
        pressed_ = true;
      }
    }
  }
  int WakeFd() const override { return -1; }
  void Beep() override {}
  void Restore() override {}

 private:
  std::string watched_;
  bool pressed_ = false;
};

std::string RandomBytes(size_t n) {
  std::mt19937 gen(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

bool HaveLrzsz() { return fs::exists("/usr/bin/sz") && fs::exists("/usr/bin/rz"); }

// The caller's Zmodem program on one end of a socketpair, in its own directory.
pid_t Spawn(const std::vector<std::string>& argv, int fd, const std::string& cwd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, 0);
  posix_spawn_file_actions_adddup2(&actions, fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

class KeyboardCancel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveLrzsz()) GTEST_SKIP() << "lrzsz is not installed";
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    line_ = std::make_unique<platform::Line>(fds_[0], fds_[0]);
    platform::ServePort(1, line_.get());
    ResetZmodemState();
    fs::create_directories(ours_.path() + "/in");
    fs::create_directories(theirs_.path());
  }
  void TearDown() override {
    UseTransferServices(nullptr, nullptr);
    platform::ClearPortTable();
    line_.reset();
    for (int& fd : fds_)
      if (fd >= 0) close(fd);
  }
  // Hangs up our end and gives the peer's exit status; a peer still there
  // after 10 s is killed (and counts as a failure of the cancel).
  int Wait(pid_t pid) {
    platform::ClearPortTable();
    line_.reset();
    for (int& fd : fds_) {
      close(fd);
      fd = -1;
    }
    int status = 0;
    for (int i = 0; i < 1000 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -2;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // A screen with something on it, to see that the window gives it back.
  void FillScreen(platform::Console& console) {
    platform::Screen& screen = console.screen();
    screen.SetAttribute(platform::MakeAttribute(14, 1));
    for (int i = 0; i < 30; ++i) screen.Write("The door's own text, line after line.\r\n");
    screen.SetWindow(1, 1, 80, 24);
    screen.GotoXY(5, 7);
  }

  int fds_[2] = {-1, -1};
  std::unique_ptr<platform::Line> line_;
  kiv::testing::TempDir ours_;
  kiv::testing::TempDir theirs_;
};

TEST_F(KeyboardCancel, EscStopsASendAndGivesTheScreenBack) {
  const std::string data = RandomBytes(32 << 20);
  ours_.WriteFile("big.bin", data);
  platform::Console console(std::make_unique<EscWhenUnderWay>(theirs_.path()));
  FillScreen(console);
  const std::vector<platform::Cell> before = console.screen().ReadRect(1, 1, 80, 25);
  UseTransferServices(&console, &platform::RealClock());

  pid_t rz = Spawn({"/usr/bin/rz", "-q"}, fds_[1], theirs_.path());
  ZmodemSendFile(ours_ / "big.bin", true, 1, 115200);
  line_->Flush();
  int rz_status = Wait(rz);
  EXPECT_NE(rz_status, 0) << "rz saw the transfer cancelled";

  EXPECT_EQ(console.screen().ReadRect(1, 1, 80, 25), before);
  EXPECT_EQ(console.screen().window(), (platform::Window{1, 1, 80, 24}));
  EXPECT_EQ(console.screen().WhereX(), 5);
  EXPECT_EQ(console.screen().WhereY(), 7);
  EXPECT_EQ(ours_.ReadFile("big.bin"), data);
}

TEST_F(KeyboardCancel, EscStopsAnUploadAndLeavesThePartForAResume) {
  const std::string data = RandomBytes(32 << 20);
  theirs_.WriteFile("up.bin", data);
  platform::Console console(std::make_unique<EscWhenUnderWay>(ours_ / "in"));
  UseTransferServices(&console, &platform::RealClock());

  pid_t sz = Spawn({"/usr/bin/sz", "-q", "up.bin"}, fds_[1], theirs_.path());
  EXPECT_FALSE(ZmodemReceiveFiles(ours_ / "in", 1, 115200));
  line_->Flush();
  EXPECT_NE(Wait(sz), 0) << "sz saw the transfer cancelled";

  // What arrived is a true beginning of the file, kept for the next RZ.
  std::string part;
  for (const auto& entry : fs::directory_iterator(ours_ / "in")) {
    std::ifstream in(entry.path(), std::ios::binary);
    part.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_FALSE(part.empty());
  EXPECT_LT(part.size(), data.size());
  EXPECT_EQ(part, data.substr(0, part.size()));
}

}  // namespace
}  // namespace kiv::zmodem
