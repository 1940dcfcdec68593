// A seccomp filter (libseccomp) that lets a process make only the system
// calls a running door or transfer makes: file work on descriptors and paths
// (Landlock says which paths), waits, the clock, signals, memory, the line's
// and the terminal's ioctls and accepts on a socket it already listens on.
// Everything else fails with EPERM rather than killing the process, so a
// refused call is an error the program reports: no new sockets or
// processes, no exec, no ptrace, no mounts, no executable memory.
#pragma once

namespace kiv::platform {

// Loads the filter for good (no_new_privs must be set first); with
// sanitizer_runtime, also what ASan's leak check makes at exit. False with
// errno when the kernel or libseccomp refuses it; nothing is filtered then.
bool RestrictSystemCalls(bool sanitizer_runtime);

}  // namespace kiv::platform
