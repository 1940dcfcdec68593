// kiv.log: the lines of a visit, each on disk as soon as it is written.
#include "shell/visit_log.h"

#include <gtest/gtest.h>

#include "shell/shell.h"
#include "tests/support/test_support.h"

namespace kiv::shell {
namespace {

class VisitLogTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_.Enter(); }
  void TearDown() override { ResetShellState(); }
  kiv::testing::DoorFixture door_;
  kiv::testing::TempDir dir_;
};

TEST_F(VisitLogTest, HeaderAndExitLinesEndInCrLf) {
  dir_.WriteFile("kiv.log", "earlier visit\r\n");
  VisitLog log;
  ASSERT_TRUE(log.Open(dir_ / "kiv.log"));
  ASSERT_TRUE(log.WriteVisitHeader(UserEntry{"JOHN DOE", 12, 0}));
  door_.clock().Set({1995, 3, 7}, {13, 5, 9, 0});
  ASSERT_TRUE(log.WriteExitLine());
  EXPECT_EQ(dir_.ReadFile("kiv.log"),
            "earlier visit\r\n"
            "--------------------\r\n"
            "User Name : JOHN DOE\r\n"
            "User ID   : 12\r\n"
            "Entered   : 03/07/1995 10:00:00 AM\r\n"
            "Exited    : 01:05:09 PM\r\n");
}

TEST_F(VisitLogTest, WriteLogLineGoesToTheShellLogOnlyWhenOpen) {
  WriteLogLine("Command   : DIR");  // logging off: nothing, no file
  EXPECT_FALSE(dir_.Exists("kiv.log"));

  ASSERT_TRUE(Shell().Log.Open("kiv.log"));
  WriteLogLine(std::string(kCommandLabel) + "DEL ..\\X");
  // On disk before the log is closed.
  EXPECT_EQ(dir_.ReadFile("kiv.log"), "Command   : DEL ..\\X\r\n");
  WriteLogLine(std::string(kRefusedCommandLabel) + "DIR A:");
  Shell().Log.Close();
  WriteLogLine("after close");
  EXPECT_EQ(dir_.ReadFile("kiv.log"), "Command   : DEL ..\\X\r\nCommand : DIR A:\r\n");
}

}  // namespace
}  // namespace kiv::shell
