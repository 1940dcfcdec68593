// The files of a transfer: every operation reports success as a boolean and
// never ends the program. Dates convert between the DOS packed date-time and
// the octal seconds of a ZFILE offer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kiv::zmodem {

// An open file of a transfer, or none; its descriptor is closed when the
// object goes or is given another one. Reads come from a read-ahead of
// kReadAhead bytes, so that 1 KiB subpackets cost one read(2) per 64 KiB; a
// seek drops what was read ahead.
class TransferFile {
 public:
  static constexpr size_t kReadAhead = 64 * 1024;

  TransferFile() = default;
  explicit TransferFile(int fd) : fd_(fd) {}
  ~TransferFile();
  TransferFile(TransferFile&& other) noexcept;
  TransferFile& operator=(TransferFile&& other) noexcept;
  TransferFile(const TransferFile&) = delete;
  TransferFile& operator=(const TransferFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // count bytes from the position on; fewer only at the end of the file.
  bool Read(uint8_t* buffer, size_t count, size_t& read);
  bool SeekTo(uint32_t position);

 private:
  int fd_ = -1;
  std::vector<uint8_t> ahead_;  // kReadAhead bytes once the first read needs them
  size_t filled_ = 0;           // of ahead_, read from the file
  size_t taken_ = 0;            // of those, handed out
};

struct FoundFile {
  std::string name;  // the whole name, no directory
  uint64_t size = 0;  // may be more than a Zmodem position holds
  uint32_t dos_time = 0;
};

// A DOS date-time of 0 stands for "no date": an offer without date digits
// converts to it, FileSetTime leaves the time of receipt for it, and it
// converts back to the date text "0".
constexpr uint32_t kNoFileDate = 0;

// The first ordinary file (not hidden, not a directory) that path names,
// found without regard to case; the path may hold wildcards.
bool FileFindInfo(const std::string& path, FoundFile& found);
// Each Open and Create replaces what file held (closing it); on failure file
// holds nothing.
// Opens an existing file for reading only (a read-only file can be sent).
bool FileOpenRead(TransferFile& file, const std::string& path);
// Opens an existing file for reading and writing (a resumed upload).
bool FileOpenUpdate(TransferFile& file, const std::string& path);
// Creates a new, empty file; false when anything of that name exists, so that
// an existing file is never emptied.
bool FileCreate(TransferFile& file, const std::string& path);
void FileClose(TransferFile& file);
bool FileSeekTo(TransferFile& file, uint32_t position);
// read is the count read: fewer than count only at the end of the file.
bool FileReadBlock(TransferFile& file, uint8_t* buffer, int count, int& read);
// True when all count bytes were written; a full disk is a failure.
bool FileWriteBlock(TransferFile& file, const uint8_t* buffer, int count);
// Sets the file's modification time; nothing for kNoFileDate or a closed file.
void FileSetTime(TransferFile& file, uint32_t dos_time);

std::string FileDateToOctal(uint32_t dos_time);
// Octal seconds since 1970-01-01 00:00 (local time) to a DOS date-time; the
// digits stop at the first character that is not '0'..'7'. No seconds (no
// digits, or only zeros) give kNoFileDate; other dates before 1980 give
// 1980-01-01 00:00:00, dates after 2107 give 2107-12-31 23:59:58.
uint32_t OctalToFileDate(const std::string& text);

// The name a received file is stored under: the offered name with every
// directory part (up to the last ':', '\' or '/') dropped, and every byte
// outside printable ASCII as '_', so that the caller can type the name to
// list, rename, delete or download the file as one word: the blank and '"'
// become '_' as well, and so do '?' and '*', so that the name is never a
// pattern. A name longer than a file system takes
// is cut to 255 bytes ending in "~" and a check of the whole name, which keeps
// two long names apart. False when what remains is empty, "." or "..".
bool AcceptableReceivedName(const std::string& offered, std::string& name_out);
// A name of its own for a file offered as offered whose stored name, name,
// another file of the batch already took (the names differed only in case):
// the same "~" and CRC-32, of the name as offered, put before the extension
// so that the file keeps its type, and the stem cut to keep within 255 bytes.
std::string NameApart(const std::string& name, const std::string& offered);

}  // namespace kiv::zmodem
