#include "platform/sandbox.h"

#include <malloc.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/syscall_filter.h"

namespace kiv::platform {

namespace {

// ncurses looks in $TERMINFO, ~/.terminfo and the system's folders; the C
// library reads its locale archive, message catalogues and zone files.
constexpr const char* kSystemData[] = {
    "/etc/terminfo",       "/lib/terminfo",       "/usr/lib/terminfo",
    "/usr/share/terminfo", "/usr/lib/locale",     "/usr/share/locale",
    "/usr/share/i18n",     "/usr/share/zoneinfo", "/etc/localtime",
};

// A sanitizer build: its leak check at exit reads the threads and maps of
// the process from /proc and traces it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

std::string LandlockText(const LandlockOutcome& landlock) {
  if (landlock.kernel_abi == 0) return "no Landlock in this kernel";
  if (!landlock.files) {
    return "Landlock refused (" + std::string(std::strerror(landlock.err)) + ")";
  }
  std::string text = "Landlock ABI " + std::to_string(landlock.used_abi) + " (files";
  text += landlock.tcp ? ", TCP" : "; TCP open: ABI 4 needed";
  if (landlock.scoped) text += ", signals";
  return text + ")";
}

}  // namespace

bool SandboxReport::Complete() const {
  return no_new_privs && landlock.files && landlock.tcp && syscalls;
}

std::string SandboxReport::Text() const {
  std::string text = "Sandbox: " + LandlockText(landlock) + ", ";
  text +=
      syscalls ? "seccomp" : "no seccomp filter (" + std::string(std::strerror(syscalls_err)) + ")";
  if (!no_new_privs) text += ", no no_new_privs";
  return text;
}

std::vector<std::string> TerminalAndLocaleData() {
  std::vector<std::string> paths(std::begin(kSystemData), std::end(kSystemData));
  if (const char* terminfo = std::getenv("TERMINFO")) paths.emplace_back(terminfo);
  if (const char* home = std::getenv("HOME")) paths.push_back(std::string(home) + "/.terminfo");
  return paths;
}

SandboxReport ConfineProcess(LandlockRules rules) {
  if (kSanitized) rules.readable_trees.emplace_back("/proc");
  SandboxReport report;
  // Both need it: without it an unprivileged process may not lay either.
  report.no_new_privs = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
  if (!report.no_new_privs) return report;
  report.landlock = RestrictWithLandlock(rules);
  report.syscalls = RestrictSystemCalls(kSanitized);
  if (!report.syscalls) report.syscalls_err = errno;
  // Building the filter took some 90 kB of heap, all free again: given back,
  // so that a node's private memory stays what it was.
  malloc_trim(0);
  return report;
}

}  // namespace kiv::platform
