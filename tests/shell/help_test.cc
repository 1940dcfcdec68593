// "?" and HELP topic as a remote caller sees them, the topics read from a
// small help.txt in the start directory.
#include "shell/help.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/dos_files.h"
#include "shell/shell.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/test_support.h"

namespace kiv::shell {
namespace {

const std::string kLightCyan = "\x1b[1;36m";
const std::string kDarkGreyAfterBright = "\x1b[30m";
const std::string kCyan = "\x1b[36m";
const std::string kCyanAfterBright = "\x1b[0;36m";
const std::string kGrey = "\x1b[0m";

// Lines end in CR LF, as the sysop's editor writes them.
constexpr char kHelpText[] =
    "Lines before the first header are never shown\r\n"
    "@#Dir\r\n"
    "`3DIR [/P] [/W] [filespec]`7\r\n"
    "Lists what the current directory holds.\r\n"
    "\r\n"
    "x\r\n"
    "C# NOTES\r\n"
    "not shown: C# ended DIR\r\n"
    "@#REN \r\n"
    "not shown: the header has a trailing blank\r\n"
    "@#REN\r\n"
    "Renames a file.\r\n"
    "@\r\n"
    "not shown: a lone @ ends the topic\r\n"
    "@#DEL\r\n"
    "The first DEL.\r\n"
    "@#DEL\r\n"
    "The second DEL.\r\n"
    "@#LAST";

class HelpTest : public CallerShellFixture {
 protected:
  void SetUpVisit() override {
    start_.Enter();
    Shell().StartDir = platform::CurrentDirectory() + "/";
  }

  kiv::testing::TempDir start_;
};

TEST_F(HelpTest, SummaryLinesExactly) {
  struct Item {
    const char* what;
    const char* dots;
    const char* how;
  };
  const Item items[] = {
      {"Extensive command help", "................. ", "help <topic>"},
      {"To clear the screen", ".................... ", "cls"},
      {"To rename a file", "....................... ", "ren <oldname> <newname>"},
      {"To delete a file", "....................... ", "del <filename>"},
      {"To list files in current directory", "..... ", "dir [/p] [/w] [filespec]"},
      {"To change to home directory", "............ ", "home"},
      {"To change to your upload dir", "........... ", "cdup"},
      {"To send a file to yourself", "............. ", "sz <filename>"},
      {"To send a file to your private area", ".... ", "rz"},
      {"To exit back to the bbs", "................ ", "exit"},
  };
  std::string expected = "\r\n" + std::string(19, ' ') + "\x1b[1;37mKIV " + kCyan + "Beta 1" +
                         kGrey + "\r\n\r\n<> = required     [] = optional \r\n\r\n";
  for (const Item& item : items) {
    expected += kLightCyan + item.what + kDarkGreyAfterBright + item.dots + kCyanAfterBright +
                item.how + "\r\n";
  }
  expected.insert(expected.size() - 2, kGrey);  // exit ends in light grey
  expected += "\r\n";
  EXPECT_EQ(Run("?"), expected);
  EXPECT_EQ(door_.ScreenRow(10),
            "To list files in current directory..... dir [/p] [/w] [filespec]");
}

TEST_F(HelpTest, TopicsOfHelpTxt) {
  start_.WriteFile("help.txt", kHelpText);
  const std::pair<const char*, std::string> cases[] = {
      {"HELP DIR", "\r\n" + kCyan + "DIR [/P] [/W] [filespec]" + kGrey +
                       "\r\nLists what the current directory holds.\r\n\r\nx\r\n"},
      {"HELP DIR EXTRA", "\r\n" + kCyan + "DIR [/P] [/W] [filespec]" + kGrey +
                             "\r\nLists what the current directory holds.\r\n\r\nx\r\n"},
      {"HELP REN", "\r\nRenames a file.\r\n"},
      {"HELP DEL", "\r\nThe first DEL.\r\n"},
      {"HELP LAST", "\r\n"},
      {"HELP NOTES", kCyan + "No help available for " + kLightCyan + "NOTES" + kGrey + "\r\n"},
      {"HELP FOO", kCyan + "No help available for " + kLightCyan + "FOO" + kGrey + "\r\n"},
  };
  for (const auto& [line, shown] : cases) EXPECT_EQ(Run(line), shown) << line;
}

TEST_F(HelpTest, TopicIsComparedInCapitals) {
  start_.WriteFile("help.txt", "@#dir\nlower-case header\n");
  ShowHelpTopic("Dir");
  EXPECT_EQ(line_.Received(), "\r\nlower-case header\r\n");
}

TEST_F(HelpTest, LongTopicIsShownWithoutPaging) {
  std::string text = "@#LONG\r\n", shown = "\r\n";
  for (int i = 1; i <= 60; ++i) {
    text += "line " + std::to_string(i) + "\r\n";
    shown += "line " + std::to_string(i) + "\r\n";
  }
  start_.WriteFile("help.txt", text);
  EXPECT_EQ(Run("HELP LONG"), shown);  // no key was typed, and none was waited for
}

TEST_F(HelpTest, NoHelpFileInTheStartDirectory) {
  start_.WriteFile("other.txt", "@#DIR\r\nnot the help file\r\n");
  EXPECT_EQ(Run("HELP DIR"), "Help file doesn't exist!\r\n");
  platform::MakeDirectory("help.txt");  // a directory is no help file
  EXPECT_EQ(Run("HELP DIR"), "Help file doesn't exist!\r\n");
}

TEST_F(HelpTest, HelpFileIsFoundWhateverItsCase) {
  start_.WriteFile("HELP.TXT", "@#DIR\r\nfound\r\n");
  EXPECT_EQ(Run("HELP DIR"), "\r\nfound\r\n");
}

}  // namespace
}  // namespace kiv::shell
