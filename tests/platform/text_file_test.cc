#include "platform/text_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "tests/support/failing_disk.h"
#include "tests/support/test_support.h"

namespace kiv::platform {
namespace {

using kiv::testing::FailingDisk;
using kiv::testing::TempDir;

class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_.Enter(); }

  std::vector<std::string> LinesOf(const std::string& bytes) {
    dir_.WriteFile("in.txt", bytes);
    TextReader reader;
    EXPECT_TRUE(reader.Open("IN.TXT"));
    std::vector<std::string> lines;
    std::string line = "stale";
    while (reader.ReadLine(line)) lines.push_back(line);
    EXPECT_EQ(line, "");
    EXPECT_FALSE(reader.ReadLine(line));
    return lines;
  }

  TempDir dir_;
};

using Lines = std::vector<std::string>;

TEST_F(TextFileTest, LinesEndInCrLfLfOrCr) {
  EXPECT_EQ(LinesOf("one\r\ntwo\nthree\r\n"), (Lines{"one", "two", "three"}));
  EXPECT_EQ(LinesOf("last line\r\nno end"), (Lines{"last line", "no end"}));
  EXPECT_EQ(LinesOf("\r\n\n\r\nx"), (Lines{"", "", "", "x"}));
  EXPECT_EQ(LinesOf("a\rb\r\r\n"), (Lines{"a", "b", ""}));
  EXPECT_EQ(LinesOf("BBSTYPE DOORSYS\rFOSSIL\r"), (Lines{"BBSTYPE DOORSYS", "FOSSIL"}));
  EXPECT_EQ(LinesOf("\r\r\nx\n\ry"), (Lines{"", "", "x", "", "y"}));
  EXPECT_EQ(LinesOf("tail\r"), (Lines{"tail"}));
  EXPECT_EQ(LinesOf(""), Lines{});
  EXPECT_EQ(LinesOf(std::string("bin\0ary\n", 8)), (Lines{std::string("bin\0ary", 7)}));
}

TEST_F(TextFileTest, LongLinesAreCutTo255AndTheirRestSkipped) {
  std::string x300(300, 'x');
  std::string x255(255, 'x');
  EXPECT_EQ(LinesOf(x300 + "\r\nnext\r\n"), (Lines{x255, "next"}));
  EXPECT_EQ(LinesOf(x255 + "\r\n" + std::string(256, 'y') + "\r"),
            (Lines{x255, std::string(255, 'y')}));
  EXPECT_EQ(LinesOf(std::string(254, 'z') + "\r\r\n"), (Lines{std::string(254, 'z'), ""}));
  EXPECT_EQ(LinesOf(x300 + "\rnext"), (Lines{x255, "next"}));
  EXPECT_EQ(LinesOf(x300), (Lines{x255}));
}

TEST_F(TextFileTest, OpenFailsWithErrno) {
  TextReader reader;
  EXPECT_FALSE(reader.Open("missing.txt"));
  EXPECT_EQ(errno, ENOENT);
  std::filesystem::create_directory(dir_ / "dir");
  EXPECT_FALSE(reader.Open("DIR"));
  EXPECT_EQ(errno, EISDIR);
  std::string line;
  EXPECT_FALSE(reader.ReadLine(line));
}

TEST_F(TextFileTest, AppenderWritesCrLfAndKeepsNothingBack) {
  dir_.WriteFile("kiv.log", "old\r\n");
  TextAppender log;
  ASSERT_TRUE(log.Open("KIV.LOG"));
  ASSERT_TRUE(log.WriteLine("Command   : DIR"));
  EXPECT_EQ(dir_.ReadFile("kiv.log"), "old\r\nCommand   : DIR\r\n");
  ASSERT_TRUE(log.WriteLine(""));
  EXPECT_EQ(dir_.ReadFile("kiv.log"), "old\r\nCommand   : DIR\r\n\r\n");
  log.Close();
  EXPECT_FALSE(log.WriteLine("closed"));

  TextAppender fresh;
  ASSERT_TRUE(fresh.Open("New.Log"));
  ASSERT_TRUE(fresh.WriteLine("Exited"));
  EXPECT_EQ(dir_.ReadFile("New.Log"), "Exited\r\n");
}

// A log line that a full disk cuts short, as the second of its writes fails
// or the first: the file is as it was before the line, and the next line,
// once there is room, follows the last whole one.
TEST_F(TextFileTest, ALineCutShortIsTakenBackWhole) {
  struct Case {
    size_t failing_call;
    std::vector<std::string> calls;
  };
  for (const Case& c : {Case{1, {"Write", "Write", "Truncate"}}, Case{0, {"Write"}}}) {
    SCOPED_TRACE("call " + std::to_string(c.failing_call) + " fails");
    dir_.WriteFile("kiv.log", "old\r\n");
    TextAppender log;
    ASSERT_TRUE(log.Open("kiv.log"));
    {
      FailingDisk disk;
      disk.CutWritesTo(10);
      disk.FailCall(c.failing_call, ENOSPC);
      EXPECT_FALSE(log.WriteLine("Command   : DIR"));
      EXPECT_EQ(errno, ENOSPC);
      EXPECT_EQ(disk.calls(), c.calls);
    }
    EXPECT_EQ(dir_.ReadFile("kiv.log"), "old\r\n");
    ASSERT_TRUE(log.WriteLine("Exited    : 10:00:00"));
    EXPECT_EQ(dir_.ReadFile("kiv.log"), "old\r\nExited    : 10:00:00\r\n");
  }
}

// Another node's descriptor of the same log: it appends a line as a
// TextAppender does, under the file's lock, and waits while another holds it.
class OtherNode {
 public:
  explicit OtherNode(const std::string& path)
      : fd_(open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)) {}
  ~OtherNode() { close(fd_); }
  // Appends line now when the lock is free; otherwise it is appended by Finish.
  void TryAppend(const std::string& line) {
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      waiting_ = line;
      return;
    }
    Append(line);
  }
  void Finish() {
    if (waiting_.empty()) return;
    ASSERT_EQ(flock(fd_, LOCK_EX | LOCK_NB), 0) << "the lock outlived the write";
    Append(waiting_);
  }

 private:
  void Append(const std::string& line) {
    EXPECT_EQ(write(fd_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    flock(fd_, LOCK_UN);
  }
  int fd_;
  std::string waiting_;
};

// The other node appends its line just after this node's first, short write.
class DiskWithAnotherNode : public FailingDisk {
 public:
  explicit DiskWithAnotherNode(OtherNode& other) : other_(other) {}
  int64_t Write(int fd, const void* bytes, size_t count) override {
    int64_t n = FailingDisk::Write(fd, bytes, count);
    if (calls().size() == 1) other_.TryAppend("Command   : REN A B\r\n");
    return n;
  }

 private:
  OtherNode& other_;
};

TEST_F(TextFileTest, ALineTakenBackNeverCutsAnotherNodesLine) {
  dir_.WriteFile("kiv.log", "old\r\n");
  TextAppender log;
  ASSERT_TRUE(log.Open("kiv.log"));
  OtherNode other(dir_ / "kiv.log");
  {
    DiskWithAnotherNode disk(other);
    disk.CutWritesTo(10);
    disk.FailCall(1, ENOSPC);
    EXPECT_FALSE(log.WriteLine("Command   : DIR"));
  }
  other.Finish();
  EXPECT_EQ(dir_.ReadFile("kiv.log"), "old\r\nCommand   : REN A B\r\n");
}

// Should the cut-short part stay (cutting it back fails too), the next line
// still begins a line of its own.
TEST_F(TextFileTest, ATailThatCannotBeTakenBackIsEndedByTheNextLine) {
  dir_.WriteFile("kiv.log", "old\r\n");
  TextAppender log;
  ASSERT_TRUE(log.Open("kiv.log"));
  {
    FailingDisk disk;
    disk.CutWritesTo(10);
    disk.FailCall(1, ENOSPC);
    disk.FailCall(2, EIO);  // the truncate
    EXPECT_FALSE(log.WriteLine("Command   : DIR"));
    EXPECT_EQ(errno, ENOSPC);
    // A line after it, cut short and taken back, leaves the tail unended.
    disk.FailCall(4, ENOSPC);
    EXPECT_FALSE(log.WriteLine("Command   : CLS"));
  }
  EXPECT_EQ(dir_.ReadFile("kiv.log"), "old\r\nCommand   ");
  ASSERT_TRUE(log.WriteLine("Exited"));
  ASSERT_TRUE(log.WriteLine("next"));
  EXPECT_EQ(dir_.ReadFile("kiv.log"), "old\r\nCommand   \r\nExited\r\nnext\r\n");
}

TEST_F(TextFileTest, EachLineIsSyncedAndAFailedSyncIsAFailure) {
  TextAppender log;
  ASSERT_TRUE(log.Open("kiv.log"));
  FailingDisk disk;
  ASSERT_TRUE(log.WriteLine("one"));
  EXPECT_EQ(disk.calls(), (std::vector<std::string>{"Write", "SyncData"}));
  disk.FailCall(3, EIO);
  EXPECT_FALSE(log.WriteLine("two"));
  EXPECT_EQ(errno, EIO);
}

TEST_F(TextFileTest, ReadFileBytes) {
  std::string bytes("DOOR\r\n\0\x1A\xFF", 9);
  dir_.WriteFile("DOOR.SYS", bytes);
  std::string out;
  ASSERT_TRUE(ReadFileBytes("door.sys", out));
  EXPECT_EQ(out, bytes);
  ASSERT_TRUE(ReadFileBytes("door.sys", out, 4));
  EXPECT_EQ(out, "DOOR");

  EXPECT_FALSE(ReadFileBytes("missing", out));
  EXPECT_EQ(errno, ENOENT);
  std::filesystem::create_directory(dir_ / "dir");
  EXPECT_FALSE(ReadFileBytes("dir", out));
  EXPECT_EQ(errno, EISDIR);
}

}  // namespace
}  // namespace kiv::platform
