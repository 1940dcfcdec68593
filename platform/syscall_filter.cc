// The allowed calls are a table, taken from traces of sessions (strace -f
// through DIR, REN, DEL, SZ, RZ, a kivmon window and a status query, the
// time limit, a hang-up and EXIT) and of kivz both ways, with the variants
// another architecture or C library makes for the same work (open beside
// openat, stat beside newfstatat). A name the architecture lacks is passed
// over.
#include "platform/syscall_filter.h"

#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>

#include <cerrno>
#include <cstdint>
#include <memory>

namespace kiv::platform {

namespace {

// One line for each kind of work, not one name a line.
// clang-format off
constexpr const char* kAllowed[] = {
    // Descriptors and the files Landlock leaves within reach.
    "read", "write", "readv", "writev", "pread64", "pwrite64", "lseek", "close", "fcntl",
    "open", "openat", "stat", "lstat", "fstat", "newfstatat", "statx", "statfs", "fstatfs",
    "getdents", "getdents64", "readlink", "readlinkat", "access", "faccessat", "faccessat2",
    "getcwd", "chdir", "fchdir", "rename", "renameat", "renameat2", "unlink", "unlinkat",
    "utimensat", "ftruncate", "fsync", "fdatasync", "flock",
    // Waiting for the line, the keyboard and the monitor's clients.
    "poll", "ppoll", "select", "pselect6", "epoll_wait", "epoll_pwait", "epoll_pwait2",
    "epoll_ctl",
    // The sockets it holds: the caller's line and the monitor's.
    "accept", "accept4", "recvfrom", "recvmsg", "sendto", "sendmsg", "getsockopt",
    "setsockopt", "getsockname", "getpeername", "shutdown",
    // The clock.
    "clock_gettime", "clock_getres", "gettimeofday", "time", "nanosleep", "clock_nanosleep",
    // Memory (mmap and mprotect below, never executable).
    "brk", "munmap", "mremap", "madvise",
    // Signals, the program's own ones, and its end.
    "rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "sigaltstack", "restart_syscall",
    "tgkill", "getpid", "gettid", "exit", "exit_group",
    // What the C and C++ libraries ask of their own.
    "futex", "sched_yield", "getrandom", "getuid", "geteuid", "getgid", "getegid",
};
// clang-format on

// The sanitizers' leak check at exit stops the program with a helper that
// traces it (a clone of the process, ptrace, wait4, a pipe between them).
constexpr const char* kSanitizerAllowed[] = {
    "clone", "ptrace", "wait4", "prctl", "pipe2", "sched_getaffinity", "getppid", "kill",
};

// The terminal's and the line's requests: modes (and tcdrain, tcflush,
// tcflow), the window size, what waits to be read or sent, the modem lines,
// and the pseudo-terminal test of kivz. No TIOCSTI: nothing is typed into
// the sysop's terminal.
constexpr unsigned long kIoctls[] = {
    TCGETS,     TCSETS,   TCSETSW, TCSETSF,  TCSBRK,  TCXONC,   TCFLSH,
    TIOCGWINSZ, TIOCOUTQ, TIOCINQ, TIOCMGET, FIONBIO, TIOCGPTN,
};

struct FilterRelease {
  void operator()(void* filter) const { seccomp_release(filter); }
};
using Filter = std::unique_ptr<void, FilterRelease>;

bool AllowByName(scmp_filter_ctx filter, const char* name) {
  const int number = seccomp_syscall_resolve_name(name);
  if (number == __NR_SCMP_ERROR) return true;
  return seccomp_rule_add(filter, SCMP_ACT_ALLOW, number, 0) == 0;
}

template <size_t N>
bool AllowAll(scmp_filter_ctx filter, const char* const (&names)[N]) {
  for (const char* name : names) {
    if (!AllowByName(filter, name)) return false;
  }
  return true;
}

// ioctl's request is an int that the C library passes as a long: only its
// low 32 bits count.
bool AllowIoctls(scmp_filter_ctx filter) {
  for (unsigned long request : kIoctls) {
    if (seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(ioctl), 1,
                         SCMP_A1(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, request)) != 0) {
      return false;
    }
  }
  return true;
}

// Memory that is never executable: no code can be written and then run.
bool AllowDataMappings(scmp_filter_ctx filter) {
  return seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(mmap), 1,
                          SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)) == 0 &&
         seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(mprotect), 1,
                          SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)) == 0;
}

bool Fail(int err) {
  errno = err < 0 ? -err : EINVAL;
  return false;
}

}  // namespace

bool RestrictSystemCalls(bool sanitizer_runtime) {
  Filter filter(seccomp_init(SCMP_ACT_ERRNO(EPERM)));
  if (!filter) return Fail(ENOMEM);
  scmp_filter_ctx ctx = filter.get();
  if (!AllowAll(ctx, kAllowed) || (sanitizer_runtime && !AllowAll(ctx, kSanitizerAllowed)) ||
      !AllowIoctls(ctx) || !AllowDataMappings(ctx)) {
    return Fail(EINVAL);
  }
  // A call of another architecture's table (i386 from x86-64) fails too.
  if (const int err = seccomp_attr_set(ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ERRNO(EPERM));
      err != 0) {
    return Fail(err);
  }
  // A binary search of the call numbers rather than a walk down the list:
  // the line's reads and writes are many. An older libseccomp walks.
  seccomp_attr_set(ctx, SCMP_FLTATR_CTL_OPTIMIZE, 2);
  if (const int err = seccomp_load(ctx); err != 0) return Fail(err);
  return true;
}

}  // namespace kiv::platform
