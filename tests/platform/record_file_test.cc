#include "platform/record_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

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

}  // namespace
}  // namespace kiv::platform
