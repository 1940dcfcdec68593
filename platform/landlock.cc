// The rule set is built from a table of rights by ABI, so that a kernel of
// any age gets every right it can enforce and none it would refuse.
#include "platform/landlock.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace kiv::platform {

namespace {

// The kernel's values; kernel headers older than the running kernel lack
// the later ones, so they are spelled out here.
constexpr uint64_t kExecute = 1ULL << 0;
constexpr uint64_t kWriteFile = 1ULL << 1;
constexpr uint64_t kReadFile = 1ULL << 2;
constexpr uint64_t kReadDir = 1ULL << 3;
constexpr uint64_t kRemoveFile = 1ULL << 5;
constexpr uint64_t kMakeReg = 1ULL << 8;
constexpr uint64_t kTruncate = 1ULL << 14;              // ABI 3
constexpr uint64_t kAbi1FileRights = (1ULL << 13) - 1;  // EXECUTE .. MAKE_SYM
constexpr uint64_t kRefer = 1ULL << 13;                 // ABI 2
constexpr uint64_t kIoctlDev = 1ULL << 15;              // ABI 5
constexpr uint64_t kBindTcp = 1ULL << 0;                // ABI 4
constexpr uint64_t kConnectTcp = 1ULL << 1;
constexpr uint64_t kScopeAbstractUnix = 1ULL << 0;  // ABI 6
constexpr uint64_t kScopeSignal = 1ULL << 1;

// The highest ABI whose rights are handled here; a newer kernel is asked
// for these.
constexpr int kKnownAbi = 6;

// struct landlock_ruleset_attr as of ABI 6 (older headers have only the
// first field). A kernel that knows fewer fields takes it while those it
// does not know are 0.
struct RulesetAttr {
  uint64_t handled_access_fs = 0;
  uint64_t handled_access_net = 0;
  uint64_t scoped = 0;
};

uint64_t FileRights(int abi) {
  uint64_t rights = kAbi1FileRights;
  if (abi >= 2) rights |= kRefer;
  if (abi >= 3) rights |= kTruncate;
  if (abi >= 5) rights |= kIoctlDev;
  return rights;
}

RulesetAttr HandledRights(int abi) {
  RulesetAttr attr;
  attr.handled_access_fs = FileRights(abi);
  if (abi >= 4) attr.handled_access_net = kBindTcp | kConnectTcp;
  if (abi >= 6) attr.scoped = kScopeAbstractUnix | kScopeSignal;
  return attr;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Grants rights beneath path; a path that is missing is no error. A rule on
// a file may carry file rights only, so a folder's rights are dropped there.
bool AddPathRule(int ruleset, const std::string& path, uint64_t rights, uint64_t handled) {
  Fd target(open(path.c_str(), O_PATH | O_CLOEXEC));
  if (target.get() < 0) return errno == ENOENT || errno == ENOTDIR || errno == EACCES;
  struct stat st {};
  if (fstat(target.get(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) rights &= kExecute | kWriteFile | kReadFile | kTruncate | kIoctlDev;
  landlock_path_beneath_attr rule{};
  rule.allowed_access = rights & handled;
  rule.parent_fd = target.get();
  if (rule.allowed_access == 0) return true;
  return syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
}

bool AddRules(int ruleset, const std::vector<std::string>& paths, uint64_t rights,
              uint64_t handled) {
  for (const std::string& path : paths) {
    if (!AddPathRule(ruleset, path, rights, handled)) return false;
  }
  return true;
}

bool AddAllRules(int ruleset, const LandlockRules& rules, uint64_t handled) {
  constexpr uint64_t kOwnTree =
      kReadFile | kWriteFile | kReadDir | kRemoveFile | kMakeReg | kTruncate;
  return AddRules(ruleset, rules.writable_trees, kOwnTree, handled) &&
         AddRules(ruleset, rules.readable_trees, kReadFile | kReadDir, handled) &&
         AddRules(ruleset, rules.readable_files, kReadFile, handled) &&
         AddRules(ruleset, rules.removable_in, kRemoveFile, handled);
}

}  // namespace

int LandlockAbi() {
  const long abi =
      syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi < 0 ? 0 : static_cast<int>(abi);
}

LandlockOutcome RestrictWithLandlock(const LandlockRules& rules) {
  LandlockOutcome outcome;
  outcome.kernel_abi = LandlockAbi();
  if (outcome.kernel_abi == 0) return outcome;
  const int abi = outcome.kernel_abi < kKnownAbi ? outcome.kernel_abi : kKnownAbi;
  const RulesetAttr handled = HandledRights(abi);
  Fd ruleset(static_cast<int>(syscall(SYS_landlock_create_ruleset, &handled, sizeof handled, 0)));
  if (ruleset.get() < 0 || !AddAllRules(ruleset.get(), rules, handled.handled_access_fs) ||
      syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0) {
    outcome.err = errno;
    return outcome;
  }
  outcome.used_abi = abi;
  outcome.files = true;
  outcome.tcp = handled.handled_access_net != 0;
  outcome.scoped = handled.scoped != 0;
  return outcome;
}

}  // namespace kiv::platform
