// Questions about the process's own file descriptors, for the kit's start-up
// (a BBS may hand the caller's line over as an inherited descriptor).
#pragma once

namespace kiv::platform {

// The descriptor is open in this process (it names a file, socket, device or
// pipe); false for a negative number and for one that is closed.
bool DescriptorIsOpen(int fd);

}  // namespace kiv::platform
