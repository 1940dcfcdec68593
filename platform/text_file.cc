// DOS text files over stdio (reading) and a plain descriptor (appending).
#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/binary_file.h"
#include "platform/disk_calls.h"
#include "platform/dos_files.h"

namespace kiv::platform {
namespace {

// A directory opens for reading on Linux but is no file: EISDIR.
int DirectoryError(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? EISDIR : 0;
}

bool LockExclusive(int fd) {
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

bool TextReader::Open(std::string_view dos_path) {
  Close();
  file_ = std::fopen(HostPath(dos_path).c_str(), "rb");
  if (file_ == nullptr) return false;
  int error = DirectoryError(fileno(file_));
  if (error == 0) return true;
  Close();
  errno = error;
  return false;
}

// A line ends at CR LF, LF or a CR alone (editors of every kind have left
// their mark on sysops' files). Characters past kMaxTextLine are read and
// dropped, up to the line end.
bool TextReader::ReadLine(std::string& line) {
  line.clear();
  if (file_ == nullptr) return false;
  bool any = false;
  for (int c; (c = getc_unlocked(file_)) != EOF;) {
    if (c == '\n') return true;
    if (c == '\r') {
      int next = getc_unlocked(file_);
      if (next != '\n' && next != EOF) ungetc(next, file_);
      return true;
    }
    any = true;
    if (line.size() < kMaxTextLine) line.push_back(static_cast<char>(c));
  }
  return any;  // a last line without a line end
}

void TextReader::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

bool TextAppender::Open(std::string_view dos_path) {
  Close();
  fd_ = open(HostPath(dos_path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kNewFileMode);
  torn_ = false;
  return fd_ >= 0;
}

// Several nodes append to one log. A line is one write under the file's
// exclusive lock, held for that write alone, so that it is there whole or not
// at all: when a full disk cuts the write short, the file is cut back to where
// the line began, and the lock has kept every other node from appending after
// it meanwhile. The sync comes after the lock is given back, so that no node
// waits for another's disk.
bool TextAppender::WriteLine(std::string_view line) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  std::string out;
  out.reserve(line.size() + 4);
  if (torn_) out.append("\r\n");
  out.append(line).append("\r\n");
  if (!LockExclusive(fd_)) return false;
  bool written = AppendWhole(out);
  int error = errno;
  flock(fd_, LOCK_UN);
  errno = error;
  return written && Disk().SyncData(fd_) == 0;
}

// Only this node's bytes can lie past the size seen before the write. Should
// even cutting them back fail, the next line begins on a line of its own.
bool TextAppender::AppendWhole(const std::string& out) {
  struct stat before;
  if (fstat(fd_, &before) != 0) return false;
  if (WriteBinary(fd_, out.data(), out.size())) {
    torn_ = false;
    return true;
  }
  int error = errno;
  struct stat after;
  if (fstat(fd_, &after) == 0 && after.st_size > before.st_size &&
      Disk().Truncate(fd_, before.st_size) != 0) {
    torn_ = true;
  }
  errno = error;
  return false;
}

void TextAppender::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// Files longer than max_bytes give their first max_bytes.
bool ReadFileBytes(std::string_view dos_path, std::string& out, size_t max_bytes) {
  out.clear();
  int fd = open(HostPath(dos_path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  if (int error = DirectoryError(fd); error != 0) {
    close(fd);
    errno = error;
    return false;
  }
  char buf[8192];
  while (out.size() < max_bytes) {
    ssize_t n = read(fd, buf, std::min(sizeof buf, max_bytes - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      close(fd);
      errno = error;
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

}  // namespace kiv::platform
