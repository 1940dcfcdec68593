// How kiv's end is told: the line kiv.log gets, below the visit's header or
// as a short visit of its own, and the message for standard error.
#include "shell/session_end.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "common/shell_config.h"
#include "platform/program_end.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/ending.h"

namespace kiv::shell {
namespace {

using platform::OrderlyStop;
using platform::ProgramEnd;
using platform::RuntimeFailure;
using platform::StartFailure;

constexpr char kEntered[] = "Entered   : 03/07/1995 10:00:00 AM\r\n";

class SessionEndTest : public ShellFixture {
 protected:
  void SetUp() override {
    dir_.Enter();
    door::WritableConfig().LocalMode = true;
    ShellFixture::SetUp();
    PrepareShell();
  }

  void Configure(uint8_t log_users) {
    common::ShellConfig config;
    config.LogUsers = log_users;
    platform::Record record = common::EncodeShellConfig(config);
    dir_.WriteFile("kiv.dat", std::string(record.begin(), record.end()));
  }
  void NameTheCaller() {
    door::WritableConfig().UserFirstName = "JOHN";
    door::WritableConfig().UserLastName = "DOE";
  }
  std::string Log() const { return dir_.Exists("kiv.log") ? dir_.ReadFile("kiv.log") : ""; }

  kiv::testing::TempDir dir_;
};

TEST_F(SessionEndTest, AnEndingIsALineBelowTheVisitsHeader) {
  Configure(1);
  NameTheCaller();
  StartShellSession();
  const std::string header = Log();
  ReportEnd(OrderlyStop("carrier lost"));
  EXPECT_EQ(Log(), header + "Ended     : carrier lost\r\n");
  ResetShellState();
}

TEST_F(SessionEndTest, AFailureBeforeTheHeaderIsAVisitOfItsOwn) {
  Configure(1);
  ReportEnd(StartFailure(EINVAL, "kiv.cfg line 2: BBSTYPE FIDO is not a BBS type kiv knows"));
  NameTheCaller();  // the drop file was read before the next one
  ReportEnd(StartFailure(ENOTTY, "the local session needs a terminal"));
  EXPECT_EQ(Log(), std::string("--------------------\r\n") + kEntered +
                       "Failed    : kiv.cfg line 2: BBSTYPE FIDO is not a BBS type kiv knows\r\n"
                       "--------------------\r\nUser Name : JOHN DOE\r\n" +
                       kEntered + "Failed    : the local session needs a terminal\r\n");
}

TEST_F(SessionEndTest, NothingIsLoggedWithoutLogUsersOrWithoutKivDat) {
  ReportEnd(StartFailure(ENOENT, "cannot open the control file"));
  EXPECT_FALSE(dir_.Exists("kiv.log"));
  Configure(0);
  ReportEnd(StartFailure(ENOENT, "cannot open the control file"));
  EXPECT_FALSE(dir_.Exists("kiv.log"));
}

// EXIT has written its own "Exited" line and closed the log.
TEST_F(SessionEndTest, EXITAddsNothingAfterItsExitedLine) {
  Configure(1);
  NameTheCaller();
  door_.TypeLocal("exit\r");
  std::string reason;
  kiv::testing::EndingOf(
      [] {
        StartShellSession();
        PromptLoop();
        FinishShell();
      },
      &reason);
  EXPECT_EQ(reason, "the caller left with EXIT");
  const std::string log = Log();
  ASSERT_TRUE(log.ends_with("\r\n"));
  ReportEnd(OrderlyStop(reason));
  EXPECT_EQ(Log(), log);
  EXPECT_TRUE(log.substr(log.rfind("\r\n", log.size() - 3) + 2).starts_with("Exited    : "));
}

TEST_F(SessionEndTest, ARuntimeErrorIsShownLocallyAndLoggedWithItsFile) {
  Configure(1);
  const ProgramEnd end = RuntimeFailure(EACCES, "/bbs/door/kivuser.dat");
  ReportEnd(end);
  const std::string line = "Runtime error 13: Permission denied (/bbs/door/kivuser.dat)";
  EXPECT_EQ(door_.ScreenRow(1), line);
  EXPECT_TRUE(Log().ends_with("Failed    : " + line + "\r\n"));
  EXPECT_EQ(EndMessage(end), "kiv: " + line);
}

TEST_F(SessionEndTest, TheEndMessageSaysWhetherTheSessionEndedOrFailed) {
  EXPECT_EQ(EndMessage(OrderlyStop("inactive")), "kiv: session ended: inactive");
  EXPECT_EQ(EndMessage(StartFailure(EINVAL, "kiv.cfg names FOSSIL and BBSTYPE LOCAL")),
            "kiv: kiv.cfg names FOSSIL and BBSTYPE LOCAL");
  EXPECT_EQ(EndMessage(OrderlyStop()), "");
}

}  // namespace
}  // namespace kiv::shell
