// Transfer files through the platform's DOS view, and the date arithmetic of
// ZFILE offers. A DOS date-time packs (year - 1980, month, day) into its high
// word and (hours, minutes, seconds / 2) into its low word; the offer counts
// local seconds since 1970-01-01 00:00 in octal, with Julian day numbers as
// the bridge between the two.
#include "zmodem/transfer_file.h"

#include <algorithm>
#include <vector>

#include "platform/binary_file.h"
#include "platform/dos_files.h"

namespace kiv::zmodem {

namespace {

constexpr int32_t kJulian1970 = 2440588;  // the Julian day of 1970-01-01
constexpr uint32_t kSecondsPerDay = 86400;
constexpr size_t kMaxDateText = 255;

struct DateTime {
  int year, month, day, hour, minute, second;
};

uint32_t Pack(const DateTime& t) {
  uint32_t date = static_cast<uint32_t>((t.year - 1980) << 9 | t.month << 5 | t.day);
  uint32_t time = static_cast<uint32_t>(t.hour << 11 | t.minute << 5 | t.second / 2);
  return date << 16 | time;
}

DateTime Unpack(uint32_t dos_time) {
  uint32_t date = dos_time >> 16;
  uint32_t time = dos_time & 0xFFFF;
  return DateTime{static_cast<int>(date >> 9) + 1980,   static_cast<int>((date >> 5) & 0x0F),
                  static_cast<int>(date & 0x1F),        static_cast<int>(time >> 11),
                  static_cast<int>((time >> 5) & 0x3F), static_cast<int>(time & 0x1F) * 2};
}

// The packed form holds 1980-01-01 00:00:00 to 2107-12-31 23:59:58.
constexpr DateTime kFirstDosDate{1980, 1, 1, 0, 0, 0};
constexpr DateTime kLastDosDate{2107, 12, 31, 23, 59, 58};

}  // namespace

bool FileFindInfo(const std::string& path, FoundFile& found) {
  std::vector<platform::DirEntry> entries;
  // No hidden, system or directory bits in the search: ordinary files only.
  if (!platform::FindFiles(path, platform::attr::kArchive, entries)) return false;
  size_t cut = path.find_last_of(":\\/");
  std::string pattern = cut == std::string::npos ? path : path.substr(cut + 1);
  const platform::DirEntry* first = nullptr;
  for (const platform::DirEntry& entry : entries) {
    if (!(entry.attributes & platform::attr::kArchive)) continue;  // devices, FIFOs
    // The name spelt exactly as asked is the one that opening the path finds.
    if (entry.name == pattern) {
      first = &entry;
      break;
    }
    if (!first) first = &entry;
  }
  if (!first || first->size > INT32_MAX) return false;
  found.name = first->name;
  found.size = static_cast<int32_t>(first->size);
  found.dos_time = first->dos_time;
  return true;
}

TransferFile::~TransferFile() {
  if (fd_ >= 0) platform::CloseBinary(fd_);
}

TransferFile& TransferFile::operator=(TransferFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) platform::CloseBinary(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool FileOpenRead(TransferFile& file, const std::string& path) {
  file = TransferFile(platform::OpenBinaryRead(path));
  return file.is_open();
}

bool FileOpenUpdate(TransferFile& file, const std::string& path) {
  file = TransferFile(platform::OpenBinaryUpdate(path));
  return file.is_open();
}

bool FileCreate(TransferFile& file, const std::string& path) {
  file = TransferFile(platform::CreateBinaryExclusive(path));
  return file.is_open();
}

void FileClose(TransferFile& file) { file = TransferFile(); }

bool FileSeekTo(TransferFile& file, int32_t position) {
  return file.is_open() && platform::SeekBinary(file.fd(), position);
}

bool FileReadBlock(TransferFile& file, uint8_t* buffer, int count, int& read) {
  read = 0;
  if (!file.is_open() || count < 0) return false;
  size_t got = 0;
  bool ok = platform::ReadBinary(file.fd(), buffer, static_cast<size_t>(count), got);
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
  DateTime t = Unpack(dos_time);
  int32_t days = JulianDay(static_cast<int16_t>(t.year), static_cast<int16_t>(t.month),
                           static_cast<int16_t>(t.day)) -
                 kJulian1970;
  // 32-bit unsigned arithmetic carries the packed range up to 2106.
  uint32_t value = static_cast<uint32_t>(days) * kSecondsPerDay +
                   static_cast<uint32_t>(t.hour * 3600 + t.minute * 60 + t.second);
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
  auto day_of = [](const DateTime& t) {
    return JulianDay(static_cast<int16_t>(t.year), static_cast<int16_t>(t.month),
                     static_cast<int16_t>(t.day));
  };
  const uint64_t last_seconds =
      static_cast<uint64_t>(day_of(kLastDosDate) - kJulian1970 + 1) * kSecondsPerDay - 1;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '7') break;
    value = std::min(value * 8 + static_cast<uint64_t>(c - '0'), last_seconds + 1);
  }
  if (value == 0) return kNoFileDate;
  if (value > last_seconds) return Pack(kLastDosDate);

  int16_t year, month, day;
  JulianToDate(static_cast<int32_t>(value / kSecondsPerDay) + kJulian1970, year, month, day);
  if (year < 1980) return Pack(kFirstDosDate);
  int rest = static_cast<int>(value % kSecondsPerDay);
  return Pack(DateTime{year, month, day, rest / 3600, rest % 3600 / 60, rest % 60});
}

int32_t JulianDay(int16_t year, int16_t month, int16_t day) {
  int32_t y = year, m = month;
  if (m <= 2) {
    y -= 1;
    m += 12;
  }
  m -= 3;
  int32_t century = y / 100;
  int32_t year_of_century = y % 100;
  return (146097 * century) / 4 + (1461 * year_of_century) / 4 + (153 * m + 2) / 5 + day + 1721119;
}

void JulianToDate(int32_t julian, int16_t& year, int16_t& month, int16_t& day) {
  int32_t j = 4 * (julian - 1721119) - 1;
  int32_t century = j / 146097;
  int32_t d = (j % 146097) | 3;  // 4 * (d div 4) + 3
  int32_t year_of_century = d / 1461;
  d = ((d % 1461) + 4) / 4;
  d = 5 * d - 3;
  int32_t m = d / 153;
  if (m >= 10) {
    year_of_century += 1;
    m -= 12;
  }
  m += 3;
  day = static_cast<int16_t>(((d % 153) + 5) / 5);
  year = static_cast<int16_t>(100 * century + year_of_century);
  month = static_cast<int16_t>(m);
}

bool AcceptableReceivedName(const std::string& offered, std::string& name_out) {
  size_t cut = offered.find_last_of(":\\/");
  name_out = cut == std::string::npos ? offered : offered.substr(cut + 1);
  if (name_out.empty() || name_out == "." || name_out == "..") return false;
  for (char& c : name_out) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte > 126) c = '_';
  }
  return true;
}

uint16_t TransferCps(int32_t size, int32_t start_seconds, int32_t end_seconds) {
  int32_t elapsed = end_seconds - start_seconds;
  if (elapsed < 0) elapsed += static_cast<int32_t>(kSecondsPerDay);
  elapsed = std::max(elapsed, int32_t{1});
  if (size <= 0) return 0;
  return static_cast<uint16_t>(std::min(size / elapsed, int32_t{65535}));
}

}  // namespace kiv::zmodem
