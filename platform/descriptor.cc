#include "platform/descriptor.h"

#include <fcntl.h>

namespace kiv::platform {

// F_GETFD touches nothing: it only fails (EBADF) on a descriptor that is not open.
bool DescriptorIsOpen(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) != -1; }

}  // namespace kiv::platform
