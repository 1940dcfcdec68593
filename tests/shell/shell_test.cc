// The shell's start-up, prompt loop and exit, run after the door session is
// filled in by hand (the test user on the local console, or a remote caller
// on a socketpair), in a temporary door directory.
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/text_helpers.h"
#include "doorkit/comm.h"
#include "doorkit/door_session.h"
#include "platform/screen.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/ending.h"
#include "tests/support/test_support.h"

namespace kiv::shell {
namespace {

using kiv::testing::Ending;
using kiv::testing::EndingOf;
using common::ConfigLoad;
using common::EncodeShellConfig;
using common::LoadShellConfig;
using common::ShellConfig;

namespace fs = std::filesystem;
using platform::MakeAttribute;

// A whole visit: start-up, the prompt loop over what was typed, the exit.
void Visit() {
  StartShellSession();
  PromptLoop();
  FinishShell();
}

std::string ConfigBytes(const ShellConfig& config) {
  platform::Record record = EncodeShellConfig(config);
  return std::string(record.begin(), record.end());
}

std::string UserBytes(const std::string& name, uint16_t id) {
  platform::Record record = EncodeUserEntry(UserEntry{name, id, 0});
  return std::string(record.begin(), record.end());
}

// The test user on the local console, in the door directory entered first.
class ShellTest : public ShellFixture {
 protected:
  void SetUp() override {
    dir_.Enter();
    start_ = fs::current_path().string();
    door::DoorConfig& s = door::WritableConfig();
    s.UserFirstName = "JOHN";
    s.UserLastName = "DOE";
    s.LocalMode = true;
    ShellFixture::SetUp();
    PrepareShell();
  }

  void Configure(const ShellConfig& config) { dir_.WriteFile("kiv.dat", ConfigBytes(config)); }

  // A visit over the typed keys; the caller leaves with an orderly stop.
  void RunVisit(const std::string& keys) {
    door_.TypeLocal(keys);
    EXPECT_EQ(EndingOf(Visit), Ending::Stop());
  }

  std::string Row(int row) const { return door_.ScreenRow(row); }
  uint8_t AttrAt(int column, int row) { return door_.console().screen().At(column, row).attr; }

  kiv::testing::TempDir dir_;
  std::string start_;
};

TEST_F(ShellTest, PrepareNamesTheProgramAndRecordsTheStartDirectory) {
  EXPECT_EQ(door::Config().ProgramName, "KIV Beta 1");
  EXPECT_EQ(Shell().StartDir, start_ + "/");
  EXPECT_EQ(Shell().VersionText, "Beta 1");
}

TEST_F(ShellTest, NotConfiguredStopsAtTheNextKeyAndCreatesNothing) {
  struct Case {
    const char* kiv_dat;
    Ending ending;
    const char* why;  // after the file's full path
  } cases[] = {
      {"", Ending::StartFailure(ENOENT), ": No such file or directory (kivcfg writes it)"},
      {"0123456789", Ending::StartFailure(EINVAL), ": holds no settings (kivcfg writes it)"}};
  for (const Case& c : cases) {
    const char* kiv_dat = c.kiv_dat;
    if (kiv_dat[0]) dir_.WriteFile("kiv.dat", kiv_dat);
    door_.console().keys().Clear();
    door_.TypeLocal("x");
    std::string reason;
    EXPECT_EQ(EndingOf([] { StartShellSession(); }, &reason), c.ending);
    EXPECT_EQ(reason, start_ + "/kiv.dat" + c.why);
    EXPECT_EQ(Row(1), "The sysop has not configured KIV yet! Beat him down!");
    EXPECT_EQ(Row(2), "<hit a key>");
    EXPECT_TRUE(door_.console().keys().Waiting());  // the key is not read
    int entries = 0;
    for (auto& entry : fs::directory_iterator(dir_.path())) {
      EXPECT_EQ(entry.path().filename(), "kiv.dat");
      ++entries;
    }
    EXPECT_EQ(entries, kiv_dat[0] ? 1 : 0);
    if (kiv_dat[0]) {
      EXPECT_EQ(dir_.ReadFile("kiv.dat"), kiv_dat);
    }
    door_.console().screen().ClearWindow();
  }
}

TEST_F(ShellTest, FirstCallerIsRegisteredAndGetsADirectoryWithUploads) {
  Configure(ShellConfig{});
  RunVisit("exit\r");
  EXPECT_EQ(dir_.ReadFile("kivuser.dat"), UserBytes("JOHN DOE", 1));
  ShellConfig saved;
  ASSERT_EQ(LoadShellConfig("kiv.dat", saved), ConfigLoad::kLoaded);
  EXPECT_EQ(saved.NextUserId, 2);
  EXPECT_TRUE(fs::is_directory(dir_ / "users/1/uploads"));
  EXPECT_EQ(Shell().HomeDir, start_ + "/users/1/");
  EXPECT_EQ(Shell().CurrentDir, Shell().HomeDir);
  EXPECT_EQ(Shell().CurrentUser, (UserEntry{"JOHN DOE", 1, 0}));
  EXPECT_EQ(fs::current_path().string(), start_);  // back in the start directory
}

TEST_F(ShellTest, KnownCallerWhoseDirectoryIsGoneGetsItBack) {
  Configure(ShellConfig{"users\\", 0, 10000000, 0, 8});
  const std::string registry = UserBytes("ANN LEE", 3) + UserBytes("JOHN DOE", 7);
  dir_.WriteFile("kivuser.dat", registry);
  const std::string kiv_dat = dir_.ReadFile("kiv.dat");
  RunVisit("exit\r");
  EXPECT_TRUE(fs::is_directory(dir_ / "users/7/uploads"));
  EXPECT_EQ(Shell().HomeDir, start_ + "/users/7/");
  EXPECT_EQ(dir_.ReadFile("kivuser.dat"), registry);
  EXPECT_EQ(dir_.ReadFile("kiv.dat"), kiv_dat);
}

TEST_F(ShellTest, KnownCallerEntersTheExistingDirectory) {
  Configure(ShellConfig{start_ + "\\Callers\\", 0, 10000000, 0, 8});  // absolute
  fs::create_directories(dir_ / "CALLERS/7");
  dir_.WriteFile("kivuser.dat", UserBytes("JOHN DOE", 7));
  RunVisit("exit\r");
  EXPECT_EQ(Shell().HomeDir, start_ + "/CALLERS/7/");
  EXPECT_FALSE(fs::exists(dir_ / "CALLERS/7/uploads"));
  EXPECT_FALSE(fs::exists(dir_ / "Callers"));
}

TEST_F(ShellTest, BannerAndPromptInColour) {
  Configure(ShellConfig{});
  RunVisit("exit\r");
  EXPECT_EQ(Row(1), "");
  EXPECT_EQ(Row(2), std::string(19, ' ') + "KIV Beta 1");
  EXPECT_EQ(AttrAt(20, 2), MakeAttribute(15, 0));  // K
  EXPECT_EQ(AttrAt(24, 2), MakeAttribute(11, 0));  // B
  EXPECT_EQ(Row(3), "               Type \"?\" for help");
  EXPECT_EQ(AttrAt(21, 3), MakeAttribute(10, 0));  // the opening quote
  EXPECT_EQ(AttrAt(25, 3), MakeAttribute(15, 0));  // the blank before "for"
  EXPECT_EQ(Row(4), "");
  EXPECT_EQ(Row(5), "1\\>exit");
  EXPECT_EQ(AttrAt(1, 5), MakeAttribute(3, 0));
  EXPECT_EQ(AttrAt(2, 5), MakeAttribute(11, 0));
  EXPECT_EQ(AttrAt(3, 5), MakeAttribute(11, 0));
  EXPECT_EQ(AttrAt(4, 5), MakeAttribute(7, 0));  // the typed line in light grey
}

// Only the caller's own uploads subdirectory counts, not a name above it.
TEST_F(ShellTest, UploadInTheBaseDirectoryLeavesThePromptPlain) {
  Configure(ShellConfig{"MyUploadArea\\", 0, 1, 0, 12});
  RunVisit("cdup\rexit\r");
  EXPECT_EQ(Row(5), "12\\>cdup");
  EXPECT_EQ(Row(6), "12\\UPLOADS\\>exit");
  const uint8_t cyan = MakeAttribute(3, 0), light_cyan = MakeAttribute(11, 0);
  const uint8_t expected[] = {cyan, cyan, light_cyan, cyan, cyan,       cyan,
                              cyan, cyan, cyan,       cyan, light_cyan, light_cyan};
  for (int column = 1; column <= 12; ++column) {
    EXPECT_EQ(AttrAt(column, 6), expected[column - 1]) << column;
  }
}

// The answer "\" to kivcfg's B: the callers' directories go in the door directory.
TEST_F(ShellTest, ABaseOfALoneSeparatorIsTheDoorDirectory) {
  for (const char* base : {"\\", "/"}) {
    SCOPED_TRACE(base);
    Configure(ShellConfig{base, 0, 1, 0, 48213});
    RunVisit("exit\r");
    EXPECT_EQ(Shell().HomeDir, start_ + "/48213/");
    EXPECT_TRUE(fs::is_directory(dir_ / "48213/uploads"));
    fs::remove_all(dir_ / "48213");
    fs::remove(dir_ / "kivuser.dat");
  }
}

TEST_F(ShellTest, TypedLinesAreCleanedRefusedOrDispatched) {
  Configure(ShellConfig{});
  RunVisit("DIR A:\rDEL ..\\X\r\r   \rFOO\rEXIT NOW\r  ExIt  \r");
  const char* rows[] = {
      "1\\>DIR A:", "Invalid syntax.", "1\\>DEL ..\\X",           "Invalid syntax.", "1\\>",
      "1\\>",       "1\\>FOO",         "Bad command or filename", "1\\>EXIT NOW",    "1\\>  ExIt",
  };
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Row(5 + i), rows[i]) << 5 + i;
  EXPECT_EQ(Row(15), "");
  EXPECT_EQ(AttrAt(1, 6), MakeAttribute(4, 0));
  EXPECT_EQ(AttrAt(1, 12), MakeAttribute(12, 0));
  EXPECT_EQ(Shell().CommandLine, "EXIT");

  EXPECT_EQ(dir_.ReadFile("kiv.log"),
            "--------------------\r\n"
            "User Name : JOHN DOE\r\n"
            "User ID   : 1\r\n"
            "Entered   : 03/07/1995 10:00:00 AM\r\n"
            "Command : DIR A:\r\n"
            "Command   : DEL ..\\X\r\n"
            "Exited    : " +
                common::TimeText(door_.clock()) + "\r\n");
}

TEST_F(ShellTest, CleaningUpperCasesAndTrims) {
  const std::pair<const char*, const char*> cases[] = {
      {"  ExIt  ", "EXIT"}, {"dir /p", "DIR /P"}, {"", ""},
      {" ", " "},           {"   ", ""},          {"\tx ", "\tX"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(CleanCommandLine(in), out) << '"' << in << '"';
}

TEST_F(ShellTest, LogAppendsAcrossVisitsAndNothingWhenLoggingIsOff) {
  Configure(ShellConfig{});
  RunVisit("exit\r");
  const std::string first_visit = dir_.ReadFile("kiv.log");
  ResetShellState();
  PrepareShell();
  RunVisit("exit\r");
  std::string log = dir_.ReadFile("kiv.log");
  ASSERT_GT(log.size(), first_visit.size());
  EXPECT_EQ(log.substr(0, first_visit.size()), first_visit);
  EXPECT_TRUE(
      log.substr(first_visit.size())
          .starts_with("--------------------\r\nUser Name : JOHN DOE\r\nUser ID   : 1\r\n"));

  kiv::testing::TempDir other;
  other.Enter();
  ResetShellState();
  PrepareShell();
  other.WriteFile("kiv.dat", ConfigBytes(ShellConfig{"users\\", 0, 1, 0, 1}));
  RunVisit("DIR A:\rDEL ..\\X\rexit\r");
  EXPECT_FALSE(other.Exists("kiv.log"));
  EXPECT_TRUE(other.Exists("users/1/uploads"));
}

// A remote caller: what the line receives, byte for byte.
class RemoteShellTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    line_.ConnectCaller();
  }
  kiv::testing::LinePair line_;
};

TEST_F(RemoteShellTest, CallerSeesTheBannerAndThePrompt) {
  Configure(ShellConfig{});
  line_.Type("exit\r");
  EXPECT_EQ(EndingOf(Visit), Ending::Stop());
  const std::string esc = "\x1b";
  EXPECT_EQ(line_.Received(), esc + "[2J" + esc + "[H\r\n" + std::string(19, ' ') + esc +
                                  "[1;37mKIV " + esc + "[36mBeta 1" + esc +
                                  "[0m\r\n               Type " + esc + "[1;32m\"?\"" + esc +
                                  "[37m for help" + esc + "[0m\r\n\r\n" + esc + "[36m1" + esc +
                                  "[1;36m\\>" + esc + "[0mexit\r\n");
}

TEST_F(RemoteShellTest, NotConfiguredWaitsForTheCallersKey) {
  line_.Type("k");
  EXPECT_EQ(EndingOf([] { StartShellSession(); }), Ending::StartFailure(ENOENT));
  EXPECT_EQ(line_.Received(),
            "The sysop has not configured KIV yet! Beat him down!\r\n<hit a key>\r\n");
}

TEST_F(RemoteShellTest, NotConfiguredEndsWhenTheCallerHangsUp) {
  line_.HangUp();
  // The failure stays what ends the door: the sysop must still hear of it.
  EXPECT_EQ(EndingOf([] { StartShellSession(); }), Ending::StartFailure(ENOENT));
  EXPECT_FALSE(dir_.Exists("kivuser.dat"));
}

}  // namespace
}  // namespace kiv::shell
