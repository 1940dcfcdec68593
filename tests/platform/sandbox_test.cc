// Confinement lasts for the life of a process, so each case confines a
// forked child and has it say, through a pipe, every try that went the
// wrong way; the parent expects that list empty.
#include "platform/sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <iterator>
#include <string>

#include "tests/support/test_support.h"

namespace kiv::platform {
namespace {

using kiv::testing::TempDir;

using Body = std::function<std::string(const SandboxReport&)>;

// A kernel without Landlock, as far as this process can tell: its first call
// fails with ENOSYS (a filter of its own, laid before the sandbox's).
bool HideLandlock() {
  sock_filter code[] = {
      {BPF_LD | BPF_W | BPF_ABS, 0, 0, offsetof(seccomp_data, nr)},
      {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, SYS_landlock_create_ruleset},
      {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ERRNO | ENOSYS},
      {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW},
  };
  sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// What body reports (the tries that went wrong) after ConfineProcess(rules)
// in a child, Landlock hidden first when asked.
std::string InConfinedChild(const LandlockRules& rules, const Body& body,
                            bool without_landlock = false) {
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    std::string wrong = without_landlock && !HideLandlock() ? "no filter of our own; " : "";
    wrong += body(ConfineProcess(rules));
    [[maybe_unused]] ssize_t written = write(out[1], wrong.data(), wrong.size());
    _exit(0);
  }
  close(out[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status)) said += " (the child did not exit)";
  return said;
}

std::string NotWhole(const SandboxReport& report) {
  return report.Complete() ? "" : "not confined: " + report.Text() + "; ";
}

// "" when open(path, flags) fails with err (0: succeeds), else what it did.
std::string Expect(const std::string& path, int flags, int err) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
  const int got = fd < 0 ? errno : 0;
  if (fd >= 0) close(fd);
  return got == err ? "" : path + ": " + std::to_string(got) + "; ";
}

class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir((dir / "own").c_str(), 0700);
    mkdir((dir / "run").c_str(), 0700);
    mkdir((dir / "other").c_str(), 0700);
    dir.WriteFile("own/mine.txt", "mine");
    dir.WriteFile("other/theirs.txt", "theirs");
    dir.WriteFile("help.txt", "help");
    dir.WriteFile("settings.dat", "settings");
    dir.WriteFile("run/node1.sock", "");
    rules.writable_trees = {dir / "own", dir / "gone"};  // a missing path is passed over
    rules.readable_files = {dir / "help.txt"};
    rules.removable_in = {dir / "run"};
  }

  TempDir dir;
  LandlockRules rules;
};

constexpr char kNoLandlock[] = "the kernel has no Landlock with TCP rules";

TEST_F(SandboxTest, FilesOnlyWhereTheRulesSay) {
  if (LandlockAbi() < 4) GTEST_SKIP() << kNoLandlock;
  const std::string wrong = InConfinedChild(rules, [this](const SandboxReport& report) {
    std::string w = NotWhole(report);
    // The own tree: read, write, create, rename, remove.
    w += Expect(dir / "own/mine.txt", O_RDWR | O_APPEND, 0);
    w += Expect(dir / "own/new.txt", O_WRONLY | O_CREAT | O_EXCL, 0);
    if (rename((dir / "own/new.txt").c_str(), (dir / "own/NEW.TXT").c_str()) != 0) w += "rename; ";
    if (unlink((dir / "own/NEW.TXT").c_str()) != 0) w += "unlink; ";
    // A file granted alone, and nothing beside it.
    w += Expect(dir / "help.txt", O_RDONLY, 0);
    w += Expect(dir / "help.txt", O_WRONLY, EACCES);
    w += Expect(dir / "settings.dat", O_RDONLY, EACCES);
    w += Expect(dir.path(), O_RDONLY | O_DIRECTORY, EACCES);
    w += Expect(dir / "other/theirs.txt", O_RDONLY, EACCES);
    w += Expect("/etc/passwd", O_RDONLY, EACCES);
    // The socket's folder: its entries go, nothing new comes.
    w += Expect(dir / "run/node2.sock", O_WRONLY | O_CREAT, EACCES);
    if (unlink((dir / "run/node1.sock").c_str()) != 0) w += "unlink node1.sock; ";
    return w;
  });
  EXPECT_EQ(wrong, "");
}

TEST_F(SandboxTest, CallsOutsideASessionFailWithEperm) {
  if (LandlockAbi() < 4) GTEST_SKIP() << kNoLandlock;
  int terminal_fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, terminal_fds), 0);
  const std::string wrong = InConfinedChild(rules, [&](const SandboxReport& report) {
    std::string w = NotWhole(report);
    auto refused = [&w](const char* what, long result) {
      if (result != -1 || errno != EPERM) w += std::string(what) + "; ";
    };
    refused("socket", socket(AF_INET, SOCK_STREAM, 0));
    refused("socket unix", socket(AF_UNIX, SOCK_STREAM, 0));
    char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
    refused("execve", execve("/bin/true", argv, nullptr));
    const char key = 'x';
    refused("TIOCSTI", ioctl(terminal_fds[0], TIOCSTI, &key));
    void* code = mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    refused("mmap PROT_EXEC", code == MAP_FAILED ? -1 : 0);
    // What a session does goes on: data memory, the line's ioctls, accepts.
    void* data = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) w += "mmap data; ";
    int waiting = 0;
    if (ioctl(terminal_fds[0], FIONREAD, &waiting) != 0) w += "FIONREAD; ";
    if (send(terminal_fds[0], "hi", 2, 0) != 2) w += "send; ";
    return w;
  });
  close(terminal_fds[0]);
  close(terminal_fds[1]);
  EXPECT_EQ(wrong, "");
}

// Without Landlock the files stay open to the process, the filter still
// holds, and the report says what is missing.
TEST_F(SandboxTest, AKernelWithoutLandlockConfinesLessAndSaysSo) {
  const std::string wrong = InConfinedChild(
      rules,
      [](const SandboxReport& report) {
        std::string w;
        if (report.Complete() || report.landlock.kernel_abi != 0 || !report.syscalls) {
          w += "report; ";
        }
        if (report.Text() != "Sandbox: no Landlock in this kernel, seccomp") w += report.Text();
        w += Expect("/etc/passwd", O_RDONLY, 0);
        if (socket(AF_INET, SOCK_STREAM, 0) != -1 || errno != EPERM) w += "socket; ";
        return w;
      },
      true);
  EXPECT_EQ(wrong, "");
}

}  // namespace
}  // namespace kiv::platform
