// Transfer files through the platform's DOS view, and the dates of ZFILE
// offers: local seconds since 1970-01-01 00:00 in octal, to and from the DOS
// packed date-time.
#include "zmodem/transfer_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <span>
#include <utility>
#include <vector>

#include "platform/binary_file.h"
#include "platform/dos_files.h"
#include "zmodem/crc.h"
#include "zmodem/transfer_services.h"

namespace kiv::zmodem {

namespace {

constexpr size_t kMaxDateText = 255;

}  // namespace

namespace {

// No hidden, system or directory bits in the search: ordinary files only.
constexpr uint8_t kOrdinaryFiles = platform::attr::kArchive;

bool IsOrdinaryFile(const platform::DirEntry& entry) {
  return (entry.attributes & platform::attr::kArchive) != 0;  // not a device or a FIFO
}

FoundFile Found(const platform::DirEntry& entry) {
  return {entry.name, static_cast<uint64_t>(entry.size), entry.dos_time};
}

}  // namespace

// The name spelt exactly as asked is the one that opening the path finds; it
// is looked at first, so that a file named as stored costs no reading of its
// directory (which a large upload folder makes slow).
bool FileFindInfo(const std::string& path, FoundFile& found) {
  platform::DirEntry exact;
  if (platform::FindExactly(path, kOrdinaryFiles, exact) && IsOrdinaryFile(exact)) {
    found = Found(exact);
    return true;
  }
  std::vector<platform::DirEntry> entries;
  if (!platform::FindFiles(path, kOrdinaryFiles, entries)) return false;
  const auto first = std::ranges::find_if(entries, IsOrdinaryFile);
  if (first == entries.end()) return false;
  found = Found(*first);
  return true;
}

TransferFile::~TransferFile() {
  if (fd_ >= 0) platform::CloseBinary(fd_);
}

TransferFile::TransferFile(TransferFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      ahead_(std::move(other.ahead_)),
      filled_(std::exchange(other.filled_, 0)),
      taken_(std::exchange(other.taken_, 0)) {}

TransferFile& TransferFile::operator=(TransferFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) platform::CloseBinary(fd_);
    fd_ = std::exchange(other.fd_, -1);
    ahead_ = std::move(other.ahead_);
    filled_ = std::exchange(other.filled_, 0);
    taken_ = std::exchange(other.taken_, 0);
  }
  return *this;
}

bool TransferFile::Read(uint8_t* buffer, size_t count, size_t& read) {
  read = 0;
  while (read < count) {
    if (taken_ == filled_) {
      ahead_.resize(kReadAhead);  // allocated once; later refills only read
      taken_ = filled_ = 0;
      if (!platform::ReadBinary(fd_, ahead_.data(), ahead_.size(), filled_)) return false;
      if (filled_ == 0) break;  // the end of the file
    }
    const size_t n = std::min(count - read, filled_ - taken_);
    std::copy_n(ahead_.begin() + static_cast<ptrdiff_t>(taken_), n, buffer + read);
    taken_ += n;
    read += n;
  }
  return true;
}

bool TransferFile::SeekTo(uint32_t position) {
  taken_ = filled_ = 0;
  return platform::SeekBinary(fd_, position);
}

namespace {

// An existing file is read or resumed only where it really lies inside the
// transfer's tree: a link out of it is no file of the caller's.
bool InsideTree(const std::string& path) {
  const std::string& tree = TransferTree();
  if (tree.empty() || platform::ResolvesInside(path, tree)) return true;
  errno = ENOENT;
  return false;
}

// The path is checked before the open, so that nothing outside is even
// opened (a device, a FIFO), and what was opened is checked again, so that a
// link put in the path's place in between is refused too.
bool OpenInsideTree(TransferFile& file, const std::string& path, int (*open)(std::string_view)) {
  file = TransferFile(InsideTree(path) ? open(path) : -1);
  const std::string& tree = TransferTree();
  if (file.is_open() && !tree.empty() && !platform::OpenedInside(file.fd(), tree)) {
    file = TransferFile();
    errno = ENOENT;
  }
  return file.is_open();
}

}  // namespace

bool FileOpenRead(TransferFile& file, const std::string& path) {
  return OpenInsideTree(file, path, platform::OpenBinaryRead);
}

bool FileOpenUpdate(TransferFile& file, const std::string& path) {
  return OpenInsideTree(file, path, platform::OpenBinaryUpdate);
}

bool FileCreate(TransferFile& file, const std::string& path) {
  file = TransferFile(platform::CreateBinaryExclusive(path));
  return file.is_open();
}

void FileClose(TransferFile& file) { file = TransferFile(); }

bool FileSeekTo(TransferFile& file, uint32_t position) {
  return file.is_open() && file.SeekTo(position);
}

bool FileReadBlock(TransferFile& file, uint8_t* buffer, int count, int& read) {
  read = 0;
  if (!file.is_open() || count < 0) return false;
  size_t got = 0;
  bool ok = file.Read(buffer, static_cast<size_t>(count), got);
  read = static_cast<int>(got);
  return ok;
}

bool FileWriteBlock(TransferFile& file, const uint8_t* buffer, int count) {
  if (!file.is_open() || count < 0) return false;
  return platform::WriteBinary(file.fd(), buffer, static_cast<size_t>(count));
}

void FileSetTime(TransferFile& file, uint32_t dos_time) {
  if (!file.is_open() || dos_time == kNoFileDate) return;
  platform::SetBinaryModificationTime(file.fd(), platform::FromDosDateTime(dos_time));
}

std::string FileDateToOctal(uint32_t dos_time) {
  if (dos_time == kNoFileDate) return "0";
  // 32-bit unsigned arithmetic carries the packed range up to 2106.
  auto value = static_cast<uint32_t>(platform::UnpackDosTime(dos_time).time_since_epoch().count());
  std::string digits;
  while (value != 0 && digits.size() < kMaxDateText) {
    digits.push_back(static_cast<char>('0' + (value & 7)));
    value >>= 3;
  }
  digits.push_back('0');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

uint32_t OctalToFileDate(const std::string& text) {
  // Past the last DOS time every count packs alike, so the digits need not be
  // read beyond it.
  const auto ceiling = static_cast<uint64_t>(platform::kLastDosTime.time_since_epoch().count()) + 2;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '7') break;
    value = std::min(value * 8 + static_cast<uint64_t>(c - '0'), ceiling);
  }
  if (value == 0) return kNoFileDate;
  return platform::PackDosTime(platform::LocalSeconds{std::chrono::seconds{value}});
}

namespace {

// The longest name a file system takes; a longer one keeps its head and ends
// in "~" and the CRC-32 of the whole name in hex, so that two long names
// sharing their head are stored apart and the same name finds its partial
// file again.
constexpr size_t kMaxStoredName = 255;
constexpr size_t kNameCheckLength = 9;  // "~" and eight hex digits

// "~" and the CRC-32 of text in hex.
std::string NameCheck(const std::string& text) {
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  const uint32_t crc = ~Crc32Update(bytes, kCrc32Initial);
  char check[kNameCheckLength + 1];
  std::snprintf(check, sizeof check, "~%08X", crc);
  return check;
}

void CutLongName(std::string& name) {
  if (name.size() <= kMaxStoredName) return;
  const std::string check = NameCheck(name);
  name.resize(kMaxStoredName - kNameCheckLength);
  name += check;
}

// Bytes outside printable ASCII, and those the prompt reads as more than a
// letter of a name: the blank ends a word and '"' quotes one; '?' and '*' are
// wildcards, and the file is looked for and stored under the name literally,
// never as a pattern.
bool StoredAsUnderscore(char c) {
  auto byte = static_cast<unsigned char>(c);
  if (byte < 32 || byte > 126) return true;
  return c == ' ' || c == '"' || c == '?' || c == '*';
}

}  // namespace

bool AcceptableReceivedName(const std::string& offered, std::string& name_out) {
  size_t cut = offered.find_last_of(":\\/");
  name_out = cut == std::string::npos ? offered : offered.substr(cut + 1);
  if (name_out.empty() || name_out == "." || name_out == "..") return false;
  for (char& c : name_out) {
    if (StoredAsUnderscore(c)) c = '_';
  }
  CutLongName(name_out);
  return true;
}

std::string NameApart(const std::string& name, const std::string& offered) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.size() - dot > kMaxStoredName / 2) {
    dot = name.size();
  }
  std::string stem = name.substr(0, dot);
  const std::string extension = name.substr(dot);
  stem.resize(std::min(stem.size(), kMaxStoredName - kNameCheckLength - extension.size()));
  return stem + NameCheck(offered) + extension;
}

}  // namespace kiv::zmodem
