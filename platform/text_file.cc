// DOS text files over stdio (reading) and a plain descriptor (appending).
#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/dos_files.h"

namespace kiv::platform {
namespace {

// A directory opens for reading on Linux but is no file: EISDIR.
int DirectoryError(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? EISDIR : 0;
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
  return fd_ >= 0;
}

// One write per line, so that lines of several nodes appending to the same
// log do not interleave, and a line is there whole or not at all: the part of
// a short write (a full disk) is cut off again, so that the next line does not
// begin after a torn one.
bool TextAppender::WriteLine(std::string_view line) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  std::string out;
  out.reserve(line.size() + 2);
  out.append(line).append("\r\n");
  ssize_t n;
  do {
    n = write(fd_, out.data(), out.size());
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(out.size())) return true;
  if (n >= 0) {
    // O_APPEND leaves the offset after the bytes just written.
    off_t end = lseek(fd_, 0, SEEK_CUR);
    if (end >= n && ftruncate(fd_, end - n) != 0) return false;
    errno = ENOSPC;
  }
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
