// Byte files over POSIX descriptors. Reads and writes loop over short counts
// and EINTR, so that a caller sees a short count only at the end of a file.
#include "platform/binary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/disk_calls.h"
#include "platform/dos_files.h"

namespace kiv::platform {

namespace {

// The one write loop: write_some(bytes, n, done) writes up to n bytes from
// bytes, which stand done bytes into the buffer. Short writes and signals
// resume; a write of nothing is a full disk.
template <typename WriteSome>
bool WriteEverything(const void* buffer, size_t count, WriteSome write_some) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    int64_t n = write_some(bytes + done, count - done, done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Opens an existing entry and keeps it only when it is a regular file.
// O_NONBLOCK keeps a FIFO from waiting for a writer before it is refused.
int OpenRegular(const ResolvedPath& path, int access) {
  int fd = open(path.host().c_str(), access | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  int error = 0;
  if (fstat(fd, &st) != 0)
    error = errno;
  else if (!S_ISREG(st.st_mode))
    error = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
  else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    error = errno;
  if (error == 0) return fd;
  close(fd);
  errno = error;
  return -1;
}

}  // namespace

int OpenBinaryRead(std::string_view dos_path) { return OpenBinaryRead(ResolvedPath(dos_path)); }

int OpenBinaryRead(const ResolvedPath& path) { return OpenRegular(path, O_RDONLY); }

int OpenBinaryUpdate(std::string_view dos_path) {
  return OpenRegular(ResolvedPath(dos_path), O_RDWR);
}

// O_EXCL also refuses a symbolic link, dangling or not, in the name's place.
int CreateBinaryExclusive(std::string_view dos_path) {
  return open(HostPath(dos_path).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
}

void CloseBinary(int fd) {
  if (fd >= 0) close(fd);
}

bool SeekBinary(int fd, int64_t position) {
  if (position < 0) {
    errno = EINVAL;
    return false;
  }
  return lseek(fd, static_cast<off_t>(position), SEEK_SET) == static_cast<off_t>(position);
}

bool ReadBinary(int fd, void* buffer, size_t count, size_t& got) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  got = 0;
  while (got < count) {
    ssize_t n = read(fd, bytes + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool WriteBinary(int fd, const void* buffer, size_t count) {
  return WriteEverything(buffer, count, [fd](const uint8_t* bytes, size_t n, size_t) {
    return Disk().Write(fd, bytes, n);
  });
}

bool WriteBinaryAt(int fd, const void* buffer, size_t count, int64_t offset) {
  return WriteEverything(buffer, count, [fd, offset](const uint8_t* bytes, size_t n, size_t done) {
    return Disk().WriteAt(fd, bytes, n, offset + static_cast<int64_t>(done));
  });
}

bool SetBinaryModificationTime(int fd, std::time_t mtime) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = mtime;
  times[1].tv_nsec = 0;
  return futimens(fd, times) == 0;
}

}  // namespace kiv::platform
