// The dispatcher's ordered rules, as a remote caller sees them: each line is
// carried out in a caller's fresh directory (with its uploads subdirectory)
// and the bytes on the caller's line and the log are checked.
#include "shell/dispatcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "doorkit/door_session.h"
#include "platform/dos_files.h"
#include "shell/shell.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/test_support.h"

namespace kiv::shell {
namespace {

namespace fs = std::filesystem;

// The ANSI colours the messages use, from light grey unless named otherwise.
const std::string kRed = "\x1b[31m";
const std::string kLightRed = "\x1b[1;31m";
const std::string kLightCyan = "\x1b[1;36m";
const std::string kCyan = "\x1b[36m";
const std::string kCyanAfterBright = "\x1b[0;36m";
const std::string kGrey = "\x1b[0m";

// A caller with id 7 in users/7 under the start directory, logging on.
class DispatcherTest : public CallerShellFixture {
 protected:
  void SetUpVisit() override {
    door::DoorConfig& s = door::WritableConfig();
    s.UserFirstName = "JOHN";
    s.UserLastName = "DOE";
    ShellState& state = Shell();
    state.StartDir = start_.path() + "/";
    state.CurrentUser = UserEntry{"JOHN DOE", 7, 0};
    fs::create_directories(start_ / "users/7/uploads");
    start_.Enter();  // and back to where the test began at the end
    ASSERT_TRUE(platform::ChangeDirectory(start_ / "users/7"));
    state.HomeDir = platform::CurrentDirectory() + "/";
    state.CurrentDir = state.HomeDir;
    ASSERT_TRUE(state.Log.Open(start_ / "kiv.log"));
  }

  kiv::testing::TempDir start_;
};

TEST_F(DispatcherTest, EveryRuleInOrderWithItsMessage) {
  start_.WriteFile("users/7/REPORT.TXT", "report");
  struct Case {
    const char* line;
    std::string shown;
  };
  const Case cases[] = {
      {"", ""},
      {" ", ""},
      {"EXIT", ""},
      {"EXIT X", ""},
      {"FOO", kLightRed + "Bad command or filename" + kGrey + "\r\n"},
      {"DIRX", kLightRed + "Bad command or filename" + kGrey + "\r\n"},
      {"SZ", kRed + "Required parameter missing." + kGrey + "\r\n"},
      {"SZ NOTES.TXT", kRed + "File doesn't exist" + kGrey + "\r\n"},
      {"SZ ../7/REPORT.TXT", kRed + "Invalid syntax." + kGrey + "\r\n"},
      {"RZ", kRed + "Only in UPLOADS directory." + kGrey + "\r\n"},
      {"RZ X", kRed + "Only in UPLOADS directory." + kGrey + "\r\n"},
      {"HELP", kLightRed + "Required parameter missing" + kGrey + "\r\n"},
      {"HELP DIR", "Help file doesn't exist!\r\n"},
      {"HOME", kLightCyan + "You're already there." + kGrey + "\r\n"},
      {"HOME X", kLightCyan + "You're already there." + kGrey + "\r\n"},
      {"CLS", "\x1b[2J\x1b[H"},
      {"CLS NOW", "\x1b[2J\x1b[H"},
      {"REN A.TXT", kLightRed + "Required parameter missing" + kGrey + "\r\n\r\n"},
      {"DEL", kLightRed + "Required parameter missing." + kGrey + "\r\n"},
      {"DEL NOTES.TXT", kLightRed + "File doesn't exist." + kGrey + "\r\n"},
      // Every word is read by one parser, the command's own too: a quoted
      // part is one word with its blanks, and "" an empty one.
      {"\"CLS\"", "\x1b[2J\x1b[H"},
      {"\"SZ REPORT.TXT\"", kLightRed + "Bad command or filename" + kGrey + "\r\n"},
      {"SZ \"\"", kRed + "Required parameter missing." + kGrey + "\r\n"},
      {"SZ \"REPORT .TXT\"", kRed + "File doesn't exist" + kGrey + "\r\n"},
      {"DEL \"REPORT.TXT \"", kLightRed + "File doesn't exist." + kGrey + "\r\n"},
      {"REN \"\" REPORT.TXT", kLightRed + "Required parameter missing" + kGrey + "\r\n\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.line), c.shown) << '"' << c.line << '"';
  // SZ with a file that exists starts a Zmodem send: the caller's terminal
  // program is asked to receive; nothing else is written to the caller.
  EXPECT_TRUE(Run("SZ REPORT.TXT").starts_with("rz\r**\x18" "B00"));
  EXPECT_EQ(Shell().CurrentDir, Shell().HomeDir);
  EXPECT_EQ(start_.ReadFile("kiv.log"), "Command   : SZ REPORT.TXT\r\n");  // the only one logged
}

TEST_F(DispatcherTest, RzInTheUploadsDirectory) {
  Run("CDUP");
  EXPECT_EQ(Run("RZ X"), kRed + "Invalid command syntax." + kGrey + "\r\n");
  // The receiver's ZRINIT and nothing else: its status goes to the local screen only.
  EXPECT_TRUE(Run("RZ").starts_with("**\x18" "B0100000027fed4\r\n\x11**"));
  EXPECT_EQ(start_.ReadFile("kiv.log"), "");  // RZ is not logged
}

TEST_F(DispatcherTest, QuestionMarkAndDirReachTheirCommands) {
  EXPECT_TRUE(Run("?").starts_with("\r\n" + std::string(19, ' ') + "\x1b[1;37mKIV "));
  std::string listing = Run("DIR");
  EXPECT_NE(listing.find("UPLOADS"), std::string::npos) << listing;
}

TEST_F(DispatcherTest, CdupGoesDownAndHomeComesBack) {
  const std::string home = Shell().HomeDir;
  EXPECT_EQ(Run("CDUP"), "");
  EXPECT_EQ(Shell().CurrentDir, home + "uploads/");
  EXPECT_EQ(platform::CurrentDirectory() + "/", Shell().CurrentDir);
  EXPECT_TRUE(InUploadsDir());
  EXPECT_EQ(Run("CDUP"), kLightCyan + "You're already there." + kGrey + "\r\n");
  EXPECT_EQ(Shell().CurrentDir, home + "uploads/");

  EXPECT_EQ(Run("HOME"), "");
  EXPECT_EQ(Shell().CurrentDir, home);
  EXPECT_EQ(platform::CurrentDirectory() + "/", home);
  EXPECT_EQ(Run("HOME"), kLightCyan + "You're already there." + kGrey + "\r\n");
  EXPECT_EQ(start_.ReadFile("kiv.log"), "");  // neither is logged
}

TEST_F(DispatcherTest, CdupWithoutAnUploadsDirectoryStaysSilently) {
  fs::remove(start_ / "users/7/uploads");
  EXPECT_EQ(Run("CDUP"), "");
  EXPECT_EQ(Shell().CurrentDir, Shell().HomeDir);
  EXPECT_EQ(platform::CurrentDirectory() + "/", Shell().HomeDir);
}

TEST_F(DispatcherTest, CdupFindsUploadsWhateverItsCase) {
  fs::rename(start_ / "users/7/uploads", start_ / "users/7/Uploads");
  Run("CDUP");
  EXPECT_EQ(Shell().CurrentDir, Shell().HomeDir + "Uploads/");
  EXPECT_TRUE(InUploadsDir());
}

TEST_F(DispatcherTest, ThePromptShowsTheUploadsFormAfterCdup) {
  line_.Type("cdup\rhome\rexit\r");
  PromptLoop();
  const std::string home_prompt = kCyan + "7" + kLightCyan + "\\>" + kGrey;
  const std::string uploads_prompt =
      kCyan + "7" + kLightCyan + "\\" + kCyanAfterBright + "UPLOADS" + kLightCyan + "\\>" + kGrey;
  EXPECT_EQ(line_.Received(),
            home_prompt + "cdup\r\n" + uploads_prompt + "home\r\n" + home_prompt + "exit\r\n");
}

// The whole road of a typed line: the prompt upper-cases it, the parser keeps
// the quoted name's blank, and the DOS view finds the file in small letters.
TEST_F(DispatcherTest, AQuotedNameTypedAtThePromptReachesAFileInSmallLetters) {
  start_.WriteFile("users/7/my file.txt", "copied in by the sysop");
  line_.Type("del \"my file.txt\"\rexit\r");
  PromptLoop();
  EXPECT_FALSE(start_.Exists("users/7/my file.txt"));
  EXPECT_EQ(start_.ReadFile("kiv.log"), "Command   : DEL \"MY FILE.TXT\"\r\n");
}

}  // namespace
}  // namespace kiv::shell
