// Files of fixed-size records (kiv.dat, kivuser.dat). Records are encoded and
// decoded field by field, little-endian, never by casting structs.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::platform {

using Record = std::vector<uint8_t>;

// Field codecs over a record's bytes. Offsets beyond the record are ignored on
// writing and read as zero.
void PutU8(Record& r, size_t offset, uint8_t value);
void PutU16(Record& r, size_t offset, uint16_t value);
void PutI32(Record& r, size_t offset, int32_t value);
// A length-prefixed text in a field of field_size bytes (length byte
// included): the text is cut to field_size - 1 characters, the bytes after it
// are written as zero.
void PutShortString(Record& r, size_t offset, size_t field_size, std::string_view text);
uint8_t GetU8(const Record& r, size_t offset);
uint16_t GetU16(const Record& r, size_t offset);
int32_t GetI32(const Record& r, size_t offset);
// A length byte larger than the field reads as the whole field.
std::string GetShortString(const Record& r, size_t offset, size_t field_size);

class RecordFile {
 public:
  RecordFile() = default;
  ~RecordFile() { Close(); }
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // kReadOnly opens an existing file for reading alone (writes fail EBADF);
  // the others open it for reading and writing.
  enum class Mode { kReadOnly, kOpenExisting, kCreateIfMissing };
  bool Open(std::string_view dos_path, size_t record_size, Mode mode = Mode::kOpenExisting);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

  // Whole records in the file (a partial last record does not count).
  int64_t RecordCount() const;
  // Reads record index; false at the end of the file (errno 0) or on error.
  bool Read(int64_t index, Record& out) const;
  // Write and Append return once the record is on the disk (fdatasync).
  bool Write(int64_t index, const Record& record);
  bool Append(const Record& record);

  // Hands visit the whole records from index first to the end of the file,
  // read in blocks of many records: visit(index of the block's first record,
  // the block's bytes, a whole number of records). A visit that returns false
  // ends the scan there. end becomes the index after the last record read, so
  // a later scan can take up what was appended since; a partial record at the
  // end of the file is not read. False on a read error (errno).
  using BlockVisit = std::function<bool(int64_t first, std::span<const uint8_t> records)>;
  bool Scan(int64_t first, const BlockVisit& visit, int64_t& end) const;

  // An exclusive advisory lock over the whole file, held until Unlock or Close;
  // waits for another process's lock. It replaces a shared lock this file
  // holds, though not atomically: another process may take the exclusive
  // lock in between, so what was read under the shared one may have grown.
  bool LockExclusive();
  // A shared lock, held with other readers' and waiting for a writer's.
  bool LockShared();
  void Unlock();

 private:
  int fd_ = -1;
  size_t record_size_ = 0;
};

}  // namespace kiv::platform
