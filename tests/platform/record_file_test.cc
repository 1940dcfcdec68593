#include "platform/record_file.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/support/failing_disk.h"
#include "tests/support/test_support.h"

namespace kiv::platform {
namespace {

using kiv::testing::FailingDisk;
using kiv::testing::TempDir;

Record Bytes(std::initializer_list<int> values) {
  Record r;
  for (int v : values) r.push_back(static_cast<uint8_t>(v));
  return r;
}

TEST(RecordCodecTest, ShortStringIsLengthThenTextThenZeros) {
  Record r(11, 0xAA);
  PutShortString(r, 1, 9, "users\\");
  EXPECT_EQ(r, Bytes({0xAA, 6, 'u', 's', 'e', 'r', 's', '\\', 0, 0, 0xAA}));
  EXPECT_EQ(GetShortString(r, 1, 9), "users\\");

  // Cut to the field less its length byte.
  Record cut(6, 0xAA);
  PutShortString(cut, 0, 4, "abcdef");
  EXPECT_EQ(cut, Bytes({3, 'a', 'b', 'c', 0xAA, 0xAA}));

  // A length byte larger than the field reads as the whole field.
  Record bad = Bytes({200, 'x', 'y', 'z', 'w'});
  EXPECT_EQ(GetShortString(bad, 0, 4), "xyz");
  EXPECT_EQ(GetShortString(bad, 0, 1), "");

  // A full 256-byte field holds 255 characters.
  Record wide(256, 0);
  PutShortString(wide, 0, 256, std::string(300, 'q'));
  EXPECT_EQ(wide[0], 255);
  EXPECT_EQ(GetShortString(wide, 0, 256), std::string(255, 'q'));
}

TEST(RecordCodecTest, NumbersAreLittleEndian) {
  Record r(8, 0);
  PutU8(r, 0, 0x7F);
  PutU16(r, 1, 0xBEEF);
  PutI32(r, 3, 0x12345678);
  EXPECT_EQ(r, Bytes({0x7F, 0xEF, 0xBE, 0x78, 0x56, 0x34, 0x12, 0}));
  EXPECT_EQ(GetU8(r, 0), 0x7F);
  EXPECT_EQ(GetU16(r, 1), 0xBEEF);
  EXPECT_EQ(GetI32(r, 3), 0x12345678);

  PutI32(r, 0, -2);
  EXPECT_EQ(Bytes({r[0], r[1], r[2], r[3]}), Bytes({0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(GetI32(r, 0), -2);
}

TEST(RecordCodecTest, BytesBeyondTheRecordAreIgnoredAndReadAsZero) {
  Record r(4, 0);
  PutI32(r, 2, 0x11223344);
  EXPECT_EQ(r, Bytes({0, 0, 0x44, 0x33}));
  EXPECT_EQ(GetI32(r, 2), 0x3344);
  EXPECT_EQ(GetU16(r, 3), 0x33);
  EXPECT_EQ(GetU8(r, 10), 0);
  PutShortString(r, 2, 5, "abcd");
  EXPECT_EQ(r, Bytes({0, 0, 4, 'a'}));
}

class RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_.Enter(); }
  static Record Numbered(uint8_t n) { return Record(5, n); }
  void AppendRawBytes(const std::string& bytes) {
    std::ofstream out(dir_ / "kivuser.dat", std::ios::binary | std::ios::app);
    out << bytes;
  }
  TempDir dir_;
};

TEST_F(RecordFileTest, OpenExistingOnlyOrCreate) {
  RecordFile f;
  EXPECT_FALSE(f.Open("kivuser.dat", 5));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(f.IsOpen());
  ASSERT_TRUE(f.Open("kivuser.dat", 5, RecordFile::Mode::kCreateIfMissing));
  EXPECT_EQ(f.RecordCount(), 0);
  f.Close();
  // Found again without regard to case.
  EXPECT_TRUE(f.Open("KIVUSER.DAT", 5));
}

TEST_F(RecordFileTest, AppendReadWriteAndCount) {
  RecordFile f;
  ASSERT_TRUE(f.Open("kivuser.dat", 5, RecordFile::Mode::kCreateIfMissing));
  ASSERT_TRUE(f.Append(Numbered(1)));
  ASSERT_TRUE(f.Append(Numbered(2)));
  ASSERT_TRUE(f.Write(0, Numbered(9)));
  EXPECT_EQ(f.RecordCount(), 2);

  Record got;
  ASSERT_TRUE(f.Read(0, got));
  EXPECT_EQ(got, Numbered(9));
  ASSERT_TRUE(f.Read(1, got));
  EXPECT_EQ(got, Numbered(2));
  errno = EBADF;
  EXPECT_FALSE(f.Read(2, got));
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(dir_.ReadFile("kivuser.dat"), std::string(5, 9) + std::string(5, 2));
}

// A record is on the disk when Write returns: its write is followed by a
// sync, and a sync that fails is a write that failed.
TEST_F(RecordFileTest, EachRecordWrittenIsSyncedAndAFailedSyncIsAFailure) {
  RecordFile f;
  ASSERT_TRUE(f.Open("kivuser.dat", 5, RecordFile::Mode::kCreateIfMissing));
  FailingDisk disk;
  ASSERT_TRUE(f.Append(Numbered(1)));
  ASSERT_TRUE(f.Write(0, Numbered(2)));
  EXPECT_EQ(disk.calls(), (std::vector<std::string>{"WriteAt", "SyncData", "WriteAt", "SyncData"}));
  disk.FailCall(5, EIO);
  EXPECT_FALSE(f.Append(Numbered(3)));
  EXPECT_EQ(errno, EIO);
}

TEST_F(RecordFileTest, PartialTrailingRecordIsTheEndAndIsOverwrittenByAppend) {
  {
    RecordFile f;
    ASSERT_TRUE(f.Open("kivuser.dat", 5, RecordFile::Mode::kCreateIfMissing));
    ASSERT_TRUE(f.Append(Numbered(1)));
  }
  AppendRawBytes("xyz");

  RecordFile f;
  ASSERT_TRUE(f.Open("kivuser.dat", 5));
  EXPECT_EQ(f.RecordCount(), 1);
  Record got;
  EXPECT_FALSE(f.Read(1, got));
  EXPECT_EQ(errno, 0);

  ASSERT_TRUE(f.Append(Numbered(2)));
  EXPECT_EQ(f.RecordCount(), 2);
  ASSERT_TRUE(f.Read(1, got));
  EXPECT_EQ(got, Numbered(2));
  EXPECT_EQ(dir_.ReadFile("kivuser.dat"), std::string(5, 1) + std::string(5, 2));
}

TEST_F(RecordFileTest, ShortRecordIsPaddedWithZerosLongOneRefused) {
  RecordFile f;
  ASSERT_TRUE(f.Open("kiv.dat", 4, RecordFile::Mode::kCreateIfMissing));
  ASSERT_TRUE(f.Write(0, Bytes({7, 8})));
  EXPECT_FALSE(f.Write(1, Bytes({1, 2, 3, 4, 5})));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(dir_.ReadFile("kiv.dat"), std::string("\x07\x08\0\0", 4));
}

TEST_F(RecordFileTest, ExclusiveLockWaitsForTheHolder) {
  RecordFile holder, waiter;
  ASSERT_TRUE(holder.Open("kivuser.dat", 5, RecordFile::Mode::kCreateIfMissing));
  ASSERT_TRUE(waiter.Open("kivuser.dat", 5));
  ASSERT_TRUE(holder.LockExclusive());

  std::atomic<bool> locked{false};
  std::thread other([&] { locked = waiter.LockExclusive(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(locked);
  holder.Unlock();
  other.join();
  EXPECT_TRUE(locked);
  waiter.Unlock();
}

// Records numbered by their index in their first two bytes, the rest a
// byte that differs from record to record.
std::string NumberedRecords(int count, size_t size) {
  std::string bytes;
  for (int i = 0; i < count; ++i) {
    std::string record(size, static_cast<char>('a' + i % 26));
    record[0] = static_cast<char>(i & 0xFF);
    record[1] = static_cast<char>(i >> 8);
    bytes += record;
  }
  return bytes;
}

struct Scanned {
  bool ok = false;
  int64_t end = -1;
  std::vector<int> indexes;  // each record's index as the scan gave it
  bool intact = true;        // every record's bytes were those written at its index
};

Scanned ScanAll(const RecordFile& f, int64_t first, size_t size, int stop_after = -1) {
  Scanned got;
  auto visit = [&](int64_t block_first, std::span<const uint8_t> records) {
    EXPECT_EQ(records.size() % size, 0u);
    for (size_t at = 0; at < records.size(); at += size) {
      const int index = static_cast<int>(block_first + static_cast<int64_t>(at / size));
      const int stored = records[at] | records[at + 1] << 8;
      got.intact = got.intact && stored == index &&
                   std::all_of(records.begin() + static_cast<ptrdiff_t>(at + 2),
                               records.begin() + static_cast<ptrdiff_t>(at + size),
                               [&](uint8_t b) { return b == 'a' + index % 26; });
      got.indexes.push_back(index);
    }
    return stop_after < 0 || static_cast<int>(got.indexes.size()) < stop_after;
  };
  got.ok = f.Scan(first, visit, got.end);
  return got;
}

// 3,000 records of 259 bytes span several blocks; the scan hands over each
// whole record once, in order, from where it is asked to start.
TEST_F(RecordFileTest, ScanHandsOverWholeRecordsInBlocksFromTheFirstAsked) {
  constexpr size_t kSize = 259;
  constexpr int kCount = 3000;
  AppendRawBytes(NumberedRecords(kCount, kSize) + "partial");
  RecordFile f;
  ASSERT_TRUE(f.Open("kivuser.dat", kSize, RecordFile::Mode::kReadOnly));
  const struct {
    int64_t first;
    int expected_first;
  } cases[] = {{0, 0}, {1011, 1011}, {1012, 1012}, {2999, 2999}, {3000, 3000}, {4000, 4000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    Scanned got = ScanAll(f, c.first, kSize);
    ASSERT_TRUE(got.ok);
    EXPECT_TRUE(got.intact);
    const int count = std::max(kCount - c.expected_first, 0);
    ASSERT_EQ(got.indexes.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) ASSERT_EQ(got.indexes[i], c.expected_first + i);
    EXPECT_EQ(got.end, std::max<int64_t>(c.first, kCount));  // the partial record is not one
  }
  // A visit that stops ends the scan after the block it was given.
  Scanned stopped = ScanAll(f, 0, kSize, 1);
  ASSERT_TRUE(stopped.ok);
  EXPECT_LT(stopped.indexes.size(), static_cast<size_t>(kCount));
  EXPECT_EQ(stopped.end, static_cast<int64_t>(stopped.indexes.size()));

  RecordFile closed;
  int64_t end = 0;
  EXPECT_FALSE(closed.Scan(
      0, [](int64_t, std::span<const uint8_t>) { return true; }, end));
  EXPECT_EQ(errno, EBADF);
}

// A writer appends each record in two writes, under the exclusive lock; a
// reader that scans under the shared lock sees only whole records, however
// the two interleave.
TEST_F(RecordFileTest, AScanUnderTheSharedLockNeverSeesATornRecord) {
  constexpr size_t kSize = 259;
  constexpr int kRecords = 400;
  {
    RecordFile create;
    ASSERT_TRUE(create.Open("kivuser.dat", kSize, RecordFile::Mode::kCreateIfMissing));
  }
  const std::string all = NumberedRecords(kRecords, kSize);
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    int fd = open("kivuser.dat", O_WRONLY | O_APPEND);
    bool ok = fd >= 0;
    for (int i = 0; ok && i < kRecords; ++i) {
      const char* record = all.data() + static_cast<size_t>(i) * kSize;
      ok = flock(fd, LOCK_EX) == 0 && write(fd, record, kSize / 2) == kSize / 2;
      usleep(200);  // the record half written for a while
      ok = ok && write(fd, record + kSize / 2, kSize - kSize / 2) == kSize - kSize / 2 &&
           flock(fd, LOCK_UN) == 0;
    }
    _exit(ok ? 0 : 1);
  }
  RecordFile reader;
  ASSERT_TRUE(reader.Open("kivuser.dat", kSize, RecordFile::Mode::kReadOnly));
  int scans = 0, status = 0;
  int64_t last_end = 0;
  for (bool writer_done = false; !writer_done; ++scans) {
    // Asked before the scan, so that the last scan comes after every record.
    writer_done = waitpid(writer, &status, WNOHANG) == writer;
    ASSERT_TRUE(reader.LockShared());
    Scanned got = ScanAll(reader, 0, kSize);
    const uintmax_t size = std::filesystem::file_size(dir_ / "kivuser.dat");
    reader.Unlock();
    ASSERT_TRUE(got.ok);
    ASSERT_TRUE(got.intact) << "scan " << scans;
    ASSERT_EQ(size % kSize, 0u) << "scan " << scans << " met a record half written";
    last_end = got.end;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(last_end, kRecords);
  EXPECT_GT(scans, 1);
}

}  // namespace
}  // namespace kiv::platform
