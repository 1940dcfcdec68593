#include "zmodem/transfer_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <utility>

#include "platform/dos_files.h"
#include "tests/support/test_support.h"
#include "zmodem/transfer_services.h"

namespace kiv::zmodem {
namespace {

using kiv::testing::TempDir;

uint32_t Packed(int year, int month, int day, int hour, int minute, int second) {
  uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | month << 5 | day);
  uint32_t time = static_cast<uint32_t>(hour << 11 | minute << 5 | second / 2);
  return date << 16 | time;
}

std::time_t ModificationTime(const std::string& host_path) {
  struct stat st;
  return stat(host_path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

TEST(FileDates, ConvertBetweenPackedAndOctal) {
  struct Case {
    uint32_t packed;
    const char* octal;
  } cases[] = {
      {Packed(1995, 6, 15, 12, 0, 0), "05770020300"},
      {Packed(1995, 6, 15, 20, 0, 0), "05770110500"},  // the hours count 72000 s in full
      {Packed(1980, 1, 1, 0, 0, 0), "02263523000"},
      {Packed(2000, 2, 29, 23, 59, 58), "07057056576"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileDateToOctal(c.packed), c.octal);
    EXPECT_EQ(OctalToFileDate(c.octal), c.packed) << c.octal;
  }
}

TEST(FileDates, OctalEdgeCases) {
  struct Case {
    const char* octal;
    uint32_t packed;
  } cases[] = {
      {"05770110501", Packed(1995, 6, 15, 20, 0, 0)},  // an odd second is lost
      {"05770110500 100644 0", Packed(1995, 6, 15, 20, 0, 0)},
      {"", kNoFileDate},  // no date digits: the time of receipt stays
      {"0", kNoFileDate},
      {"01", Packed(1980, 1, 1, 0, 0, 0)},           // 1970-01-01 00:00:01
      {"02263522777", Packed(1980, 1, 1, 0, 0, 0)},  // 1979-12-31 23:59:59
      {"0777777777777", Packed(2107, 12, 31, 23, 59, 58)},
  };
  for (const Case& c : cases) EXPECT_EQ(OctalToFileDate(c.octal), c.packed) << c.octal;
  EXPECT_EQ(FileDateToOctal(kNoFileDate), "0");
}

class TransferFileTest : public ::testing::Test {
 protected:
  TempDir dir_;
  TransferFile file_;
};

bool DescriptorOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// The descriptor has one owner: it is closed when the file goes, when the
// file is opened again or assigned another one, and by FileClose; a move
// hands it over without closing it.
TEST_F(TransferFileTest, TheDescriptorIsClosedOnEveryWayOut) {
  dir_.WriteFile("a.bin", "a");
  int fd = -1;
  {
    TransferFile scoped;
    ASSERT_TRUE(FileOpenRead(scoped, dir_ / "a.bin"));
    fd = scoped.fd();
    EXPECT_TRUE(DescriptorOpen(fd));
  }
  EXPECT_FALSE(DescriptorOpen(fd)) << "closed with the object";

  ASSERT_TRUE(FileOpenRead(file_, dir_ / "a.bin"));
  fd = file_.fd();
  ASSERT_TRUE(FileOpenRead(file_, dir_ / "a.bin"));
  ASSERT_NE(file_.fd(), fd);  // the new one opens while the old is still held
  EXPECT_FALSE(DescriptorOpen(fd)) << "the first one was closed";
  fd = file_.fd();
  EXPECT_FALSE(FileOpenRead(file_, dir_ / "missing.bin"));
  EXPECT_FALSE(file_.is_open());
  EXPECT_FALSE(DescriptorOpen(fd)) << "closed by a failed open too";

  ASSERT_TRUE(FileOpenRead(file_, dir_ / "a.bin"));
  fd = file_.fd();
  TransferFile moved(std::move(file_));
  EXPECT_FALSE(file_.is_open());
  EXPECT_EQ(moved.fd(), fd);
  EXPECT_TRUE(DescriptorOpen(fd)) << "a move closes nothing";
  FileClose(moved);
  EXPECT_FALSE(moved.is_open());
  EXPECT_FALSE(DescriptorOpen(fd));
}

// The name a caller gives is checked and then opened; a link swapped into
// its place between the two (by another program of the caller's on the same
// machine, say) must not hand out a file outside the caller's tree.
TEST_F(TransferFileTest, ALinkSwappedInBetweenCheckAndOpenIsRefused) {
  TempDir outside;
  outside.WriteFile("secret", "SECRET");
  dir_.WriteFile("mine", "mine");
  const std::string name = dir_ / "file";
  TransferFilesWithin(dir_.path());
  std::atomic<bool> done = false;
  std::thread swapper([&] {
    const std::string spare = dir_ / "spare";
    for (bool out = false; !done; out = !out) {
      symlink(out ? (outside / "secret").c_str() : (dir_ / "mine").c_str(), spare.c_str());
      rename(spare.c_str(), name.c_str());
    }
  });
  int opened = 0, leaked = 0;
  for (int i = 0; i < 20000 && leaked == 0; ++i) {
    if (!FileOpenRead(file_, name)) continue;
    ++opened;
    uint8_t buffer[8];
    int got = 0;
    FileReadBlock(file_, buffer, sizeof buffer, got);
    if (std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(got)) == "SECRET") ++leaked;
  }
  done = true;
  swapper.join();
  TransferFilesWithin("");
  EXPECT_GT(opened, 0);
  EXPECT_EQ(leaked, 0);
}

TEST_F(TransferFileTest, FindsOrdinaryFilesWithoutRegardToCase) {
  dir_.WriteFile("Report.Txt", std::string(300, 'r'));
  std::time_t when = platform::FromDosDateTime(Packed(1995, 6, 15, 20, 0, 0));
  struct utimbuf times {
    when, when
  };
  ASSERT_EQ(utime((dir_ / "Report.Txt").c_str(), &times), 0);

  FoundFile found;
  ASSERT_TRUE(FileFindInfo(dir_.path() + "\\REPORT.TXT", found));
  EXPECT_EQ(found.name, "Report.Txt");
  EXPECT_EQ(found.size, 300);
  EXPECT_EQ(found.dos_time, Packed(1995, 6, 15, 20, 0, 0));

  const std::string long_name = "a rather long file name.tar.gz";
  dir_.WriteFile(long_name, "x");
  ASSERT_TRUE(FileFindInfo(dir_ / "A RATHER LONG FILE NAME.TAR.GZ", found));
  EXPECT_EQ(found.name, long_name);  // whole, not cut to 12

  ASSERT_TRUE(FileFindInfo(dir_ / "*.txt", found));
  EXPECT_EQ(found.name, "Report.Txt");

  dir_.WriteFile(".hidden", "h");
  ASSERT_EQ(mkdir((dir_ / "SUBDIR").c_str(), 0777), 0);
  EXPECT_FALSE(FileFindInfo(dir_ / ".hidden", found));
  EXPECT_FALSE(FileFindInfo(dir_ / "subdir", found));
  EXPECT_FALSE(FileFindInfo(dir_ / "missing.txt", found));
  EXPECT_FALSE(FileFindInfo(dir_ / "nodir/report.txt", found));
}

// The name spelt as asked wins; among names that differ only in case the
// smallest in byte order; a directory of the exact name gives way to a file
// of another case.
TEST_F(TransferFileTest, FindsTheExactNameFirst) {
  for (const char* name : {"twin.txt", "TWIN.TXT", "Twin.Txt", "data"}) dir_.WriteFile(name, name);
  ASSERT_EQ(mkdir((dir_ / "DATA").c_str(), 0777), 0);
  const std::pair<const char*, const char*> cases[] = {
      {"twin.txt", "twin.txt"}, {"TWIN.TXT", "TWIN.TXT"}, {"Twin.Txt", "Twin.Txt"},
      {"tWIN.TXT", "TWIN.TXT"}, {"DATA", "data"},
  };
  for (const auto& [asked, name] : cases) {
    FoundFile found;
    ASSERT_TRUE(FileFindInfo(dir_ / asked, found)) << asked;
    EXPECT_EQ(found.name, name) << asked;
    EXPECT_EQ(found.size, found.name.size()) << asked;
  }
}

TEST_F(TransferFileTest, SendsAReadOnlyFileOpenedForReadingOnly) {
  dir_.WriteFile("locked.bin", "0123456789");
  ASSERT_EQ(chmod((dir_ / "locked.bin").c_str(), 0444), 0);
  ASSERT_TRUE(FileOpenRead(file_, dir_ / "LOCKED.BIN"));
  uint8_t buffer[16];
  int read = 0;
  ASSERT_TRUE(FileSeekTo(file_, 4));
  ASSERT_TRUE(FileReadBlock(file_, buffer, 16, read));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), read), "456789");
  // Opened for reading only, even for a process that could write it.
  EXPECT_FALSE(FileWriteBlock(file_, buffer, 1));
  EXPECT_EQ(dir_.ReadFile("locked.bin"), "0123456789");
}

TEST_F(TransferFileTest, ReadsShortOnlyAtTheEnd) {
  dir_.WriteFile("data.bin", std::string(2000, 'd'));
  ASSERT_TRUE(FileOpenRead(file_, dir_ / "data.bin"));
  uint8_t buffer[1024];
  int read = -1;
  ASSERT_TRUE(FileSeekTo(file_, 1900));
  EXPECT_TRUE(FileReadBlock(file_, buffer, 1024, read));
  EXPECT_EQ(read, 100);
  EXPECT_TRUE(FileReadBlock(file_, buffer, 1024, read));
  EXPECT_EQ(read, 0);
  // Positions are 32 bits unsigned: the last one lies past 2 GiB, beyond this end.
  ASSERT_TRUE(FileSeekTo(file_, UINT32_MAX));
  EXPECT_TRUE(FileReadBlock(file_, buffer, 1024, read));
  EXPECT_EQ(read, 0);
  EXPECT_FALSE(FileOpenRead(file_, dir_ / "missing.bin"));
  EXPECT_FALSE(FileOpenRead(file_, dir_.path()));  // a directory is no file
}

// Reads come from a read-ahead: blocks that straddle its edges, a seek back
// into what was read ahead and one past it must all give the file's bytes.
TEST_F(TransferFileTest, BlocksAcrossTheReadAheadAndAfterSeeksAreTheFilesBytes) {
  const size_t ahead = TransferFile::kReadAhead;
  std::string data(2 * ahead + 700, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  dir_.WriteFile("data.bin", data);
  ASSERT_TRUE(FileOpenRead(file_, dir_ / "data.bin"));

  size_t position = 0;
  auto read_block = [&](int count) {
    std::string block(static_cast<size_t>(count), '\0');
    int read = -1;
    EXPECT_TRUE(FileReadBlock(file_, reinterpret_cast<uint8_t*>(block.data()), count, read));
    block.resize(static_cast<size_t>(std::max(read, 0)));
    EXPECT_EQ(block, data.substr(std::min(position, data.size()), block.size()))
        << "at " << position;
    position += block.size();
    return read;
  };
  auto seek = [&](size_t to) {
    ASSERT_TRUE(FileSeekTo(file_, static_cast<uint32_t>(to)));
    position = to;
  };

  while (position + 1000 < ahead + 500) read_block(1000);  // across the first edge
  seek(ahead - 10);                                        // back into what was read
  EXPECT_EQ(read_block(32), 32);
  seek(2 * ahead - 3);  // past what was read ahead
  EXPECT_EQ(read_block(1024), 703);
  EXPECT_EQ(read_block(1024), 0);
  seek(5);
  EXPECT_EQ(read_block(static_cast<int>(ahead) + 1), static_cast<int>(ahead) + 1);
}

TEST_F(TransferFileTest, CreateNeverEmptiesAnExistingFile) {
  dir_.WriteFile("Upload.Dat", "complete");
  dir_.WriteFile(".hidden", "secret");
  EXPECT_FALSE(FileCreate(file_, dir_ / "UPLOAD.DAT"));  // differently spelt
  EXPECT_FALSE(FileCreate(file_, dir_ / ".hidden"));     // not found by FileFindInfo
  EXPECT_EQ(dir_.ReadFile("Upload.Dat"), "complete");
  EXPECT_EQ(dir_.ReadFile(".hidden"), "secret");

  ASSERT_TRUE(FileCreate(file_, dir_ / "NEW.DAT"));
  const uint8_t bytes[] = {0, 1, 0xFF, 0x18};
  EXPECT_TRUE(FileWriteBlock(file_, bytes, 4));
  FileClose(file_);
  EXPECT_EQ(dir_.ReadFile("NEW.DAT"), std::string("\0\1\xFF\x18", 4));
}

TEST_F(TransferFileTest, UpdateResumesAPartialFile) {
  dir_.WriteFile("PART.DAT", "first");
  ASSERT_TRUE(FileOpenUpdate(file_, dir_ / "part.dat"));
  ASSERT_TRUE(FileSeekTo(file_, 5));
  EXPECT_TRUE(FileWriteBlock(file_, reinterpret_cast<const uint8_t*>(" second"), 7));
  FileClose(file_);
  EXPECT_EQ(dir_.ReadFile("PART.DAT"), "first second");
}

TEST_F(TransferFileTest, AFullDiskIsAWriteFailure) {
  file_ = TransferFile(open("/dev/full", O_WRONLY | O_CLOEXEC));
  if (!file_.is_open()) GTEST_SKIP() << "no /dev/full";
  uint8_t buffer[512] = {};
  EXPECT_FALSE(FileWriteBlock(file_, buffer, sizeof buffer));
}

TEST_F(TransferFileTest, SetsTheModificationTime) {
  ASSERT_TRUE(FileCreate(file_, dir_ / "DATED.DAT"));
  uint32_t packed = Packed(1995, 6, 15, 20, 0, 0);
  FileSetTime(file_, packed);
  FileClose(file_);
  EXPECT_EQ(ModificationTime(dir_ / "DATED.DAT"), platform::FromDosDateTime(packed));

  // No date leaves the time of receipt.
  ASSERT_TRUE(FileCreate(file_, dir_ / "UNDATED.DAT"));
  std::time_t received = ModificationTime(dir_ / "UNDATED.DAT");
  FileSetTime(file_, kNoFileDate);
  FileClose(file_);
  EXPECT_EQ(ModificationTime(dir_ / "UNDATED.DAT"), received);

  // A file that is not open takes nothing.
  FileSetTime(file_, packed);
  FileClose(file_);
}

TEST(ReceivedNames, KeepTheLastPartInPrintableAsciiAndRefuseEmptyAndDots) {
  struct Case {
    std::string offered;
    bool accepted;
    std::string name;
  } cases[] = {
      {"REPORT.TXT", true, "REPORT.TXT"},
      {"C:\\DOS\\COMMAND.COM", true, "COMMAND.COM"},
      {"../../etc/passwd", true, "passwd"},
      {"A:B", true, "B"},
      {"dir/.profile", true, ".profile"},
      {"", false, ""},
      {"SUBDIR/", false, ""},
      {".", false, "."},
      {"..", false, ".."},
      {"x\\..", false, ".."},
      // Bytes outside printable ASCII become '_', after the directory parts go.
      {"BAD\x1B[2J", true, "BAD_[2J"},
      {"TAB\tNAME", true, "TAB_NAME"},
      {"DEL\x7F", true, "DEL_"},
      {"\x1F/OK.TXT", true, "OK.TXT"},
      {"CP437\x81.TXT", true, "CP437_.TXT"},
      {"CAF\xC3\xA9.TXT", true, "CAF__.TXT"},
      {"\xFF\xFE", true, "__"},
      {"dir\xC3/\x01..", true, "_.."},
      // So are the blank and '"', which the prompt reads as the end of a
      // word and a quote; '?' and '*' would be patterns.
      {"WITH SPACE.TXT", true, "WITH_SPACE.TXT"},
      {" ", true, "_"},
      {"\"QUOTED\"", true, "_QUOTED_"},
      {"A?B*.TXT", true, "A_B_.TXT"},
  };
  for (const Case& c : cases) {
    std::string name;
    EXPECT_EQ(AcceptableReceivedName(c.offered, name), c.accepted) << c.offered;
    EXPECT_EQ(name, c.name) << c.offered;
  }
}

// The check is the CRC-32 of the name as offered (zlib's crc32 gives the
// same digits), so names that differ only in case are stored apart.
TEST(ReceivedNames, ANameApartCarriesTheOfferedNamesCheckBeforeTheExtension) {
  struct Case {
    std::string name, offered, apart;
  } cases[] = {
      {"README.TXT", "README.TXT", "README~89F43909.TXT"},
      {"README.TXT", "readme.txt", "README~22598B08.TXT"},
      {"ARCHIVE.TAR.GZ", "archive.tar.gz", "ARCHIVE.TAR~5BB019BC.GZ"},
      {"NOEXT", "NOEXT", "NOEXT~8AA354C4"},
      {".PROFILE", ".profile", ".PROFILE~95E5DA7C"},  // a leading dot is no extension
  };
  for (const Case& c : cases) EXPECT_EQ(NameApart(c.name, c.offered), c.apart) << c.offered;

  // A long name keeps its extension and stays within 255 bytes.
  const std::string stem(250, 'N');
  const std::string apart = NameApart(stem + ".TXT", stem + ".txt");
  EXPECT_EQ(apart.size(), 255u);
  EXPECT_TRUE(apart.ends_with(".TXT")) << apart;
  EXPECT_EQ(apart.substr(242, 1), "~") << apart;
  EXPECT_NE(apart, NameApart(stem + ".TXT", stem + ".Txt"));
}

}  // namespace
}  // namespace kiv::zmodem
