#include "platform/text_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "tests/support/test_support.h"

namespace kiv::platform {
namespace {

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
