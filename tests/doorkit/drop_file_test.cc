#include "doorkit/drop_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "doorkit/command_line.h"
#include "doorkit/door_session.h"
#include "platform/program_end.h"
#include "platform/screen.h"
#include "tests/support/ending.h"
#include "tests/support/test_support.h"

namespace kiv::door {
namespace {

using kiv::testing::Ending;
using kiv::testing::EndingOf;

class DropFileTest : public ::testing::Test {
 protected:
  ~DropFileTest() override { SetCommandLine({}); }

  // Runs the local logon with the keys typed at the keyboard.
  void LogOnWith(const std::string& keys) {
    door_.TypeLocal(keys);
    WritableConfig().BbsType = BbsType::kLocal;
    ReadDropFile();
  }

  bool ScreenShows(const std::string& text) const {
    for (int row = 1; row <= platform::kScreenRows; ++row) {
      if (door_.ScreenRow(row).find(text) != std::string::npos) return true;
    }
    return false;
  }

  kiv::testing::DoorFixture door_;
};

TEST_F(DropFileTest, TestUserNeedsNoPrompt) {
  DoorConfig& s = WritableConfig();
  s.BbsType = BbsType::kTestUser;
  s.Baud = 9600;
  ReadDropFile();
  EXPECT_EQ(s.UserFirstName, "I LOVE");
  EXPECT_EQ(s.UserLastName, "GRAVENHOLT");
  EXPECT_EQ(s.TimeLeft, 120);
  EXPECT_EQ(s.GraphicsMode, GraphicsMode::kAnsi);
  EXPECT_TRUE(s.LocalMode);
  EXPECT_EQ(s.Baud, 0);
  EXPECT_EQ(door_.ScreenRow(1), "");
}

TEST_F(DropFileTest, WithoutADropFileNothingIsReadButTheNamesAreNormalised) {
  DoorConfig& s = WritableConfig();
  s.BbsType = BbsType::kNoDropFile;
  s.Baud = 2400;
  s.UserFirstName = "jan";
  s.UserLastName = "de vries";
  s.TimeLeft = 77;
  ReadDropFile();
  EXPECT_EQ(s.UserFirstName, "JAN");
  EXPECT_EQ(s.UserLastName, "DE VRIES");
  EXPECT_EQ(s.Baud, 0);
  EXPECT_EQ(s.TimeLeft, 77);
  EXPECT_FALSE(s.LocalMode);
}

TEST_F(DropFileTest, TimeLeftIsCappedAtMaxTime) {
  struct Case {
    int16_t time_left;
    uint16_t max_time;
    int16_t capped;
  } cases[] = {
      {300, 60, 60},         {60, 60, 60}, {59, 60, 59}, {1, 0, 0},
      {-5, 60, -5},          {-5, 0, -5},  // a negative time stays
      {32767, 65535, 32767},               // compared as 32-bit: 65535 is no -1
      {32767, 32768, 32767},
  };
  for (const Case& c : cases) {
    WritableConfig().BbsType = BbsType::kNoDropFile;
    WritableConfig().TimeLeft = c.time_left;
    WritableConfig().MaxTime = c.max_time;
    ReadDropFile();
    EXPECT_EQ(Config().TimeLeft, c.capped) << c.time_left << " with MAXTIME " << c.max_time;
  }

  WritableConfig().BbsType = BbsType::kTestUser;  // 120 minutes
  WritableConfig().MaxTime = 45;
  ReadDropFile();
  EXPECT_EQ(Config().TimeLeft, 45);
}

TEST_F(DropFileTest, ReaderErrorIsBlinkingBrightWhiteOnBlack) {
  std::string reason;
  EXPECT_EQ(EndingOf(
                [] {
                  errno = ENOENT;
                  DropFileError("Cannot load DOOR.SYS", "/bbs/node1/DOOR.SYS");
                },
                &reason),
            Ending::StartFailure(ENOENT));
  // The reason names the file and the system's text, and where the drop file
  // is looked for when no /P said.
  EXPECT_EQ(reason,
            "Cannot load DOOR.SYS: /bbs/node1/DOOR.SYS: No such file or directory (/P names the "
            "drop file's folder)");
  EXPECT_EQ(door_.ScreenRow(1), "ERROR: Cannot load DOOR.SYS");
  const uint8_t blinking_white = platform::MakeAttribute(15, 0, true);
  EXPECT_EQ(door_.console().screen().At(1, 1).attr, blinking_white);
  EXPECT_EQ(door_.console().screen().At(27, 1).attr, blinking_white);
}

TEST(SplitNameTest, FirstWordAndTheRestRunTogether) {
  struct Case {
    std::string name;
    bool nul_is_blank;
    std::string first, last;
  } cases[] = {
      {"JOHN SMITH", false, "JOHN", "SMITH"},
      {"JOHN", false, "JOHN", ""},
      {"", false, "", ""},
      {"ANN MARIE VAN DYKE", false, "ANN", "MARIEVANDYKE"},
      {"JOHN   SMITH  ", false, "JOHN", "SMITH"},
      {" JOHN SMITH", false, "", "JOHNSMITH"},
      {std::string("JO\0HN DOE", 9), false, std::string("JO\0HN", 5), "DOE"},
      {std::string("JOHN\0DOE\0\0\0", 11), true, "JOHN", "DOE"},
  };
  for (const Case& c : cases) {
    std::string first = "old", last = "old";
    SplitName(c.name, first, last, c.nul_is_blank);
    EXPECT_EQ(first, c.first) << c.name;
    EXPECT_EQ(last, c.last) << c.name;
  }
}

TEST_F(DropFileTest, LocalLogonDrawsTheBoxAndThePrompt) {
  LogOnWith("john smith\r");
  const std::string rule(31, '\xC4');
  EXPECT_EQ(door_.ScreenRow(1), "");
  EXPECT_EQ(door_.ScreenRow(2), "\xDA" + rule + "\xBF");
  EXPECT_EQ(door_.ScreenRow(3), "\xB3          Local Logon          \xB3");
  EXPECT_EQ(door_.ScreenRow(4), "\xC0" + rule + "\xD9");
  EXPECT_EQ(door_.ScreenRow(5), "");
  EXPECT_EQ(door_.ScreenRow(6),
            "Please enter your name below (or leave blank for Ardelio Venturo):");
  EXPECT_EQ(door_.ScreenRow(7), ">john smith");
  EXPECT_FALSE(ScreenShows("last name"));

  const DoorConfig& s = Config();
  EXPECT_EQ(s.UserFirstName, "JOHN");
  EXPECT_EQ(s.UserLastName, "SMITH");
  EXPECT_TRUE(s.LocalMode);
  EXPECT_EQ(s.GraphicsMode, GraphicsMode::kAnsi);
  EXPECT_EQ(s.TimeLeft, 120);
}

TEST_F(DropFileTest, LocalLogonNames) {
  struct Case {
    std::string keys;
    bool asks_last_name;
    std::string first, last;
  } cases[] = {
      {"\r", false, "ARDELIO", "VENTURO"},
      {"john\rde vries\r", true, "JOHN", "DE VRIES"},  // the answer keeps its blanks
      {"john\r\r", true, "JOHN", ""},
      {"ann marie van dyke\r", false, "ANN", "MARIEVANDYKE"},
      {"Jo\x84rg Sm\x84th\r", false, "JO\x84RG", "SM\x84TH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    kiv::testing::DoorFixture door;
    door.TypeLocal(c.keys + "extra\r");
    WritableConfig().BbsType = BbsType::kLocal;
    ReadDropFile();
    EXPECT_EQ(Config().UserFirstName, c.first);
    EXPECT_EQ(Config().UserLastName, c.last);
    EXPECT_EQ(door.ScreenRow(8) == "Please enter your last name:", c.asks_last_name);
    // No more lines are read than the questions asked.
    EXPECT_EQ(door.console().keys().size(), 6u);
  }
}

TEST_F(DropFileTest, LocalLogonNodeFromTheFirstParameter) {
  struct Case {
    std::vector<std::string> parameters;
    int node;
  } cases[] = {
      {{"5"}, 5}, {{"$A"}, 10},     {{"300"}, 300}, {{"65535"}, 65535},
      {{"0"}, 1}, {{"-2"}, 1},      {{"65536"}, 1}, {{"/N3"}, 1},
      {{}, 1},    {{"/L", "4"}, 1},  // only the first parameter counts
  };
  for (const Case& c : cases) {
    kiv::testing::DoorFixture door;
    SetCommandLine(c.parameters);
    door.TypeLocal("\r");
    WritableConfig().BbsType = BbsType::kLocal;
    ReadDropFile();
    EXPECT_EQ(Config().Node, c.node) << ::testing::PrintToString(c.parameters);
  }
}

TEST_F(DropFileTest, EscapeOrCtrlCAtALocalLogonQuestionEndsTheProgram) {
  for (std::string keys : {"\x1b", "jo\x03", "john\r\x1b"}) {
    SCOPED_TRACE(keys);
    kiv::testing::DoorFixture door;
    door.TypeLocal(keys + "smith\r");
    WritableConfig().BbsType = BbsType::kLocal;
    EXPECT_EQ(EndingOf([] { ReadDropFile(); }), Ending::Stop());
  }
}

TEST_F(DropFileTest, StopSignalDuringLocalLogonEndsTheProgram) {
  platform::SimulateSignal(SIGTERM);
  WritableConfig().BbsType = BbsType::kLocal;
  EXPECT_EQ(EndingOf([] { ReadDropFile(); }), Ending::Stop());
  platform::ClearSignalFlags();
}

}  // namespace
}  // namespace kiv::door
