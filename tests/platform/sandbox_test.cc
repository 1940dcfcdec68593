// Confinement lasts for the life of a process, so each case confines a
// forked child and has it say, through a pipe, every try that went the
// wrong way; the parent expects that list empty.
#include "platform/sandbox.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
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
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace kiv::platform {
namespace {

using kiv::testing::TempDir;

using Body = std::function<std::string(const SandboxReport&)>;

// A filter of the test's own, laid before the sandbox's, that stands in for
// an older kernel. Each program starts with the call's number loaded.
bool LayFilter(std::vector<sock_filter> code) {
  sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

constexpr sock_filter kLoadNumber{BPF_LD | BPF_W | BPF_ABS, 0, 0, offsetof(seccomp_data, nr)};
constexpr sock_filter kAllow{BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW};
constexpr sock_filter Fails(int err) {
  return {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ERRNO | static_cast<uint32_t>(err)};
}

// No Landlock: its first call fails with ENOSYS.
bool HideLandlock() {
  return LayFilter({kLoadNumber,
                    {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, SYS_landlock_create_ruleset},
                    Fails(ENOSYS),
                    kAllow});
}

// No seccomp filters: seccomp() fails with ENOSYS, prctl's way with EINVAL.
bool HideSeccomp() {
  return LayFilter({kLoadNumber,
                    {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, SYS_seccomp},
                    Fails(ENOSYS),
                    {BPF_JMP | BPF_JEQ | BPF_K, 0, 3, SYS_prctl},
                    {BPF_LD | BPF_W | BPF_ABS, 0, 0, offsetof(seccomp_data, args)},
                    {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, PR_SET_SECCOMP},
                    Fails(EINVAL),
                    kAllow});
}

// What body reports (the tries that went wrong) after ConfineProcess(rules)
// in a child, an older kernel stood in for first when asked.
std::string InConfinedChild(const LandlockRules& rules, const Body& body,
                            bool (*older_kernel)() = nullptr) {
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    std::string wrong = older_kernel && !older_kernel() ? "no filter of our own; " : "";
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
      HideLandlock);
  EXPECT_EQ(wrong, "");
}

// Without seccomp Landlock alone holds: the files as ever, and a TCP
// connection or bind is refused even where a port listens.
TEST_F(SandboxTest, AKernelWithoutSeccompStillRefusesFilesAndTcp) {
  if (LandlockAbi() < 4) GTEST_SKIP() << kNoLandlock;
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string wrong = InConfinedChild(
      rules,
      [&](const SandboxReport& report) {
        std::string w;
        if (report.Complete() || report.syscalls || !report.landlock.tcp) w += report.Text();
        w += Expect("/etc/passwd", O_RDONLY, EACCES);
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return w + "socket; ";
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != -1 || errno != EACCES) {
          w += "connect; ";
        }
        sockaddr_in any{};
        any.sin_family = AF_INET;
        if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != -1 || errno != EACCES) {
          w += "bind; ";
        }
        close(fd);
        return w;
      },
      HideSeccomp);
  close(listener);
  EXPECT_EQ(wrong, "");
}

}  // namespace
}  // namespace kiv::platform
