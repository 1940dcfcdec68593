// Fixed-size record files and the little-endian field codecs that fill their
// records. Record i lives at byte i * record_size; a partial record at the end
// of the file (a write cut short) is not a record.
#include "platform/record_file.h"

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

void PutU8(Record& r, size_t offset, uint8_t value) {
  if (offset < r.size()) r[offset] = value;
}

void PutU16(Record& r, size_t offset, uint16_t value) {
  PutU8(r, offset, static_cast<uint8_t>(value));
  PutU8(r, offset + 1, static_cast<uint8_t>(value >> 8));
}

void PutI32(Record& r, size_t offset, int32_t value) {
  uint32_t u = static_cast<uint32_t>(value);
  for (size_t i = 0; i < 4; ++i) PutU8(r, offset + i, static_cast<uint8_t>(u >> (8 * i)));
}

void PutShortString(Record& r, size_t offset, size_t field_size, std::string_view text) {
  if (field_size == 0) return;
  size_t length = std::min({text.size(), field_size - 1, size_t{255}});
  PutU8(r, offset, static_cast<uint8_t>(length));
  for (size_t i = 1; i < field_size; ++i)
    PutU8(r, offset + i, i <= length ? static_cast<uint8_t>(text[i - 1]) : 0);
}

uint8_t GetU8(const Record& r, size_t offset) { return offset < r.size() ? r[offset] : 0; }

uint16_t GetU16(const Record& r, size_t offset) {
  return static_cast<uint16_t>(GetU8(r, offset) | GetU8(r, offset + 1) << 8);
}

int32_t GetI32(const Record& r, size_t offset) {
  uint32_t u = 0;
  for (size_t i = 0; i < 4; ++i) u |= static_cast<uint32_t>(GetU8(r, offset + i)) << (8 * i);
  return static_cast<int32_t>(u);
}

std::string GetShortString(const Record& r, size_t offset, size_t field_size) {
  if (field_size == 0) return "";
  size_t length = std::min<size_t>(GetU8(r, offset), field_size - 1);
  std::string text(length, '\0');
  for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>(GetU8(r, offset + 1 + i));
  return text;
}

bool RecordFile::Open(std::string_view dos_path, size_t record_size, Mode mode) {
  Close();
  if (record_size == 0) {
    errno = EINVAL;
    return false;
  }
  int flags = O_CLOEXEC;
  if (mode == Mode::kReadOnly)
    flags |= O_RDONLY;
  else
    flags |= O_RDWR | (mode == Mode::kCreateIfMissing ? O_CREAT : 0);
  fd_ = open(HostPath(dos_path).c_str(), flags, kNewFileMode);
  record_size_ = record_size;
  return fd_ >= 0;
}

void RecordFile::Close() {
  if (fd_ >= 0) close(fd_);  // also gives up a lock
  fd_ = -1;
}

int64_t RecordFile::RecordCount() const {
  struct stat st;
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  if (fstat(fd_, &st) != 0) return -1;
  return st.st_size / static_cast<int64_t>(record_size_);
}

bool RecordFile::Read(int64_t index, Record& out) const {
  if (index < 0) {
    errno = EINVAL;
    return false;
  }
  out.assign(record_size_, 0);
  off_t at = static_cast<off_t>(index) * static_cast<off_t>(record_size_);
  size_t done = 0;
  while (done < record_size_) {
    ssize_t n = pread(fd_, out.data() + done, record_size_ - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = 0;  // the end of the file, or only part of a record left
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// A record shorter than the file's records is written with zeros after it,
// as the field codecs read missing bytes. The record is synced before Write
// returns, so that what a registration wrote first (kiv.dat's next id) is on
// the disk before what it writes next (the caller's record).
bool RecordFile::Write(int64_t index, const Record& record) {
  if (index < 0 || record.size() > record_size_) {
    errno = EINVAL;
    return false;
  }
  Record padded = record;
  padded.resize(record_size_, 0);
  int64_t at = index * static_cast<int64_t>(record_size_);
  return WriteBinaryAt(fd_, padded.data(), record_size_, at) && Disk().SyncData(fd_) == 0;
}

// After the last whole record: a partial record left by an earlier failure is
// overwritten, so the records after it stay aligned.
bool RecordFile::Append(const Record& record) {
  int64_t count = RecordCount();
  return count >= 0 && Write(count, record);
}

namespace {

// Some 256 KiB a read: few system calls for a registry of 65,000 records,
// and a buffer that stays in the processor's cache while it is looked at.
constexpr size_t kScanBlockBytes = 256 * 1024;

}  // namespace

bool RecordFile::Scan(int64_t first, const BlockVisit& visit, int64_t& end) const {
  end = first;
  if (fd_ < 0 || first < 0) {
    errno = fd_ < 0 ? EBADF : EINVAL;
    return false;
  }
  const size_t block_records = std::max<size_t>(kScanBlockBytes / record_size_, 1);
  std::vector<uint8_t> block(block_records * record_size_);
  off_t at = static_cast<off_t>(first) * static_cast<off_t>(record_size_);
  for (;;) {
    size_t filled = 0;
    bool at_end = false;
    while (filled < block.size()) {
      ssize_t n =
          pread(fd_, block.data() + filled, block.size() - filled, at + static_cast<off_t>(filled));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) {
        at_end = true;
        break;
      }
      filled += static_cast<size_t>(n);
    }
    const size_t records = filled / record_size_;
    if (records > 0) {
      const int64_t block_first = end;
      end += static_cast<int64_t>(records);
      if (!visit(block_first, std::span(block.data(), records * record_size_))) return true;
      at += static_cast<off_t>(records * record_size_);
    }
    if (at_end) return true;
  }
}

// flock() belongs to this open file: unlike fcntl() locks, it is not dropped
// when another descriptor of the same file is closed in this process.
bool RecordFile::LockExclusive() {
  while (flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool RecordFile::LockShared() {
  while (flock(fd_, LOCK_SH) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

void RecordFile::Unlock() {
  if (fd_ >= 0) flock(fd_, LOCK_UN);
}

}  // namespace kiv::platform
