// Starting a door session: the test user at the local keyboard.
#include "doorkit/door_init.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "doorkit/comm.h"
#include "doorkit/command_line.h"
#include "doorkit/door_session.h"
#include "platform/line.h"
#include "platform/monitor_server.h"
#include "platform/program_end.h"
#include "tests/support/ending.h"
#include "tests/support/monitor_client.h"
#include "tests/support/test_support.h"

namespace kiv::door {
namespace {

using kiv::testing::Ending;
using kiv::testing::EndingOf;

int previous_handler_runs = 0;
void PreviousHandler() { ++previous_handler_runs; }

class DoorInitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Enter();
    previous_handler_runs = 0;
    platform::SetExitHandler(PreviousHandler);
  }
  void TearDown() override {
    platform::SetExitHandler(nullptr);
    SetCommandLine({});
  }
  bool ScreenShows(const std::string& text) {
    for (int row = 1; row <= 25; ++row)
      if (fixture_.ScreenRow(row).find(text) != std::string::npos) return true;
    return false;
  }
  kiv::testing::TempDir dir_;
  kiv::testing::DoorFixture fixture_;
};

TEST_F(DoorInitTest, TestUserSessionIsReadyAndCapped) {
  dir_.WriteFile("kiv.cfg", "MAXTIME 60\r\nSTATFORE 15\r\n");
  SetCommandLine({"/f"});
  fixture_.clock().Advance(5000);
  DoorInit("kiv.cfg");

  const DoorConfig& config = Config();
  const DoorState& state = State();
  EXPECT_EQ(config.UserFirstName, "I LOVE");
  EXPECT_EQ(config.UserLastName, "GRAVENHOLT");
  EXPECT_TRUE(config.LocalMode);
  EXPECT_EQ(config.TimeLeft, 60);
  EXPECT_EQ(config.GraphicsMode, GraphicsMode::kAnsi);
  EXPECT_FALSE(state.PortOpen);
  // The clock's count, not its time of day, starts the time limit.
  EXPECT_EQ(state.StartMs, 5000);
  EXPECT_EQ(state.ActivityMs, 5000);
  EXPECT_EQ(state.ActivityTimeOfDay.hour, 10);
  EXPECT_EQ(state.ActivityTimeOfDay.second, 5);
  // Text lives in rows 1..24; row 25 is the status line's.
  EXPECT_EQ(fixture_.console().screen().window(), (platform::Window{1, 1, 80, 24}));
  EXPECT_TRUE(ScreenShows("No Multiplexer Detected"));
  EXPECT_FALSE(ScreenShows("Checking for RIP"));  // never asked in a local session
  // The start-up report leaves both sides in light grey on black.
  EXPECT_EQ(state.RemoteForeground, 7);
  EXPECT_EQ(state.RemoteBackground, 0);
  EXPECT_EQ(platform::CurrentExitHandler(), &DoorExitHandler);
}

TEST_F(DoorInitTest, ExitHandlerHandsOverToThePreviousOne) {
  dir_.WriteFile("kiv.cfg", "");
  SetCommandLine({"/F"});
  DoorInit("kiv.cfg");
  platform::RunExitHandlers();
  EXPECT_EQ(previous_handler_runs, 1);
  EXPECT_EQ(platform::CurrentExitHandler(), nullptr);
}

TEST_F(DoorInitTest, LocalRipSwitchGivesRipGraphics) {
  dir_.WriteFile("kiv.cfg", "");
  SetCommandLine({"/F", "/R"});
  DoorInit("kiv.cfg");
  EXPECT_EQ(Config().GraphicsMode, GraphicsMode::kRip);
}

TEST_F(DoorInitTest, MissingControlFileEndsWithTheHandlerInstalled) {
  SetCommandLine({"/F"});
  EXPECT_EQ(EndingOf([] { DoorInit("kiv.cfg"); }), Ending::StartFailure(ENOENT));
  EXPECT_TRUE(ScreenShows("ERROR: cannot open the control file "));
  EXPECT_EQ(platform::CurrentExitHandler(), &DoorExitHandler);
}

// The session listens on its node's socket from start-up until the exit
// handler, and answers with the caller's name and what the session does.
TEST_F(DoorInitTest, TheMonitorListensOnTheNodeSocketUntilTheExitHandler) {
  dir_.WriteFile("kiv.cfg", "MAXTIME 30\r\n");
  SetCommandLine({"/F"});
  DoorInit("kiv.cfg");
  ASSERT_TRUE(dir_.Exists("run/node1.sock"));
  kiv::testing::TestClient query(dir_ / "run/node1.sock");
  kiv::testing::TestClient window(dir_ / "run/node1.sock");
  query.Send(platform::MonitorHello{platform::kMonitorVersion, platform::MonitorPurpose::kStatus});
  window.Send(platform::MonitorHello{platform::kMonitorVersion, platform::MonitorPurpose::kWindow});
  fixture_.clock().Advance(7000);
  fixture_.console().PumpKeys();
  auto answer = query.Receive();
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer[1], platform::MonitorMessage(platform::MonitorStatus{
                           1, 30 * 60 - 7, 7, "I LOVE GRAVENHOLT", "at the prompt"}));
  auto greeting = window.Receive();
  ASSERT_EQ(greeting.size(), 4u);
  EXPECT_TRUE(fixture_.console().Shows());

  platform::RunExitHandlers();
  auto bye = window.Receive();
  ASSERT_FALSE(bye.empty());
  EXPECT_EQ(bye.back(), platform::MonitorMessage(platform::MonitorBye{"session ended"}));
  EXPECT_FALSE(dir_.Exists("run/node1.sock"));
}

TEST_F(DoorInitTest, ANodeInUseIsReportedAndMonitorOffListensNowhere) {
  platform::MonitorOpenResult result;
  auto other =
      platform::MonitorServer::Open(dir_ / "elsewhere", 1, nullptr, fixture_.clock(), result);
  ASSERT_EQ(result, platform::MonitorOpenResult::kListening);
  dir_.WriteFile("kiv.cfg", "MONITORDIR elsewhere\r\n");
  SetCommandLine({"/F"});
  DoorInit("kiv.cfg");
  EXPECT_TRUE(ScreenShows("Node 1 is already in use"));
  // The local screen may be in memory only; standard error hears it at the end.
  EXPECT_EQ(platform::TakeEndNotes(), "kiv: Node 1 is already in use: another session listens on " +
                                          dir_.path() + "/elsewhere/node1.sock; no monitor\n");
  EXPECT_TRUE(dir_.Exists("elsewhere/node1.sock"));
  platform::RunExitHandlers();
  EXPECT_TRUE(dir_.Exists("elsewhere/node1.sock"));  // the other session's

  platform::SetExitHandler(PreviousHandler);
  dir_.WriteFile("kiv.cfg", "MONITOR OFF\r\n");
  DoorInit("kiv.cfg");
  EXPECT_FALSE(ScreenShows("in use"));
  EXPECT_FALSE(dir_.Exists("run"));
}

// A folder that others may write in could be given a socket of theirs in
// the node's place: the session goes on without a monitor and says why.
TEST_F(DoorInitTest, AMonitorFolderOthersMayWriteInIsRefusedWithItsReason) {
  ASSERT_EQ(mkdir((dir_ / "shared").c_str(), 0700), 0);
  ASSERT_EQ(chmod((dir_ / "shared").c_str(), 0777), 0);
  dir_.WriteFile("kiv.cfg", "MONITORDIR shared\r\n");
  SetCommandLine({"/F"});
  DoorInit("kiv.cfg");
  const std::string why = "No monitor: " + dir_.path() +
                          "/shared may be written by its group and others (mode 0777); the "
                          "monitor's folder must be the door's user's alone";
  EXPECT_TRUE(ScreenShows("No monitor: "));
  EXPECT_EQ(platform::TakeEndNotes(), "kiv: " + why + "\n");
  EXPECT_FALSE(dir_.Exists("shared/node1.sock"));
  platform::RunExitHandlers();
}

// The BBS hands the caller's line over: FOSSIL in the control file, the
// door's end of a socketpair as its standard input and output.
class FossilDoorInitTest : public DoorInitTest {
 protected:
  void SetUp() override {
    DoorInitTest::SetUp();
    line_.InstallAsInheritedLine();
  }
  Ending Start(const std::string& control_file, const std::string& drop_name,
               const std::string& drop_file, std::vector<std::string> parameters = {}) {
    dir_.WriteFile("kiv.cfg", control_file);
    if (!drop_name.empty()) dir_.WriteFile(drop_name, drop_file);
    SetCommandLine(std::move(parameters));
    return EndingOf([] { DoorInit("kiv.cfg"); });
  }
  kiv::testing::LinePair line_;
};

std::string DoorSys(const std::string& port, const std::string& name,
                    const std::string& node = "1") {
  return port + "\r\n38400\r\n8\r\n" + node + "\r\n38400\r\nY\r\nY\r\nY\r\nY\r\n" + name +
         "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n45\r\nGR\r\n";
}

// The node the BBS gives, in 16 bits, names the monitor's socket; /N on the
// command line wins over the drop file's.
TEST_F(FossilDoorInitTest, TheMonitorSocketIsTheDropFilesNodeOrTheCommandLines) {
  struct Case {
    std::string node_line;
    std::vector<std::string> parameters;
    int node;
  } cases[] = {{"7", {}, 7}, {"7", {"/N300"}, 300}, {"", {}, 1}, {"40000", {}, 40000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node_line);
    ResetDoorSession();
    EXPECT_EQ(Start("FOSSIL\r\nBBSTYPE DOORSYS\r\n", "DOOR.SYS",
                    DoorSys("COM1:", "Joe Caller", c.node_line), c.parameters),
              Ending::None());
    EXPECT_EQ(Config().Node, c.node);
    const std::string socket = "run/node" + std::to_string(c.node) + ".sock";
    EXPECT_TRUE(dir_.Exists(socket));
    platform::RunExitHandlers();
    platform::SetExitHandler(PreviousHandler);
    EXPECT_FALSE(dir_.Exists(socket));
  }
}

TEST_F(FossilDoorInitTest, ADropFileThatSaysLocalStillServesTheHandedOverLine) {
  struct Case {
    std::string control, drop_name, drop;
  } cases[] = {
      {"FOSSIL\r\nBBSTYPE DOORSYS\r\n", "DOOR.SYS", DoorSys("COM0:", "Joe Caller")},
      {"XFOSSIL\r\nBBSTYPE RBBS\r\n", "DORINFO1.DEF",
       "BBS\r\nA\r\nB\r\nCOM0\r\n0 BAUD\r\n0\r\nJoe\r\nCaller\r\nx\r\n1\r\n1\r\n45\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    EXPECT_EQ(Start(c.control, c.drop_name, c.drop), Ending::None());
    EXPECT_FALSE(Config().LocalMode);
    EXPECT_TRUE(State().PortOpen);
    EXPECT_EQ(ActiveLine(), &platform::InheritedLine());
    EXPECT_EQ(platform::PortLink(Config().ComPort), &platform::InheritedLine());
    EXPECT_NE(line_.Received().find("\x1b[!"), std::string::npos);  // asked as a remote caller
    platform::RunExitHandlers();
    platform::SetExitHandler(PreviousHandler);
  }
}

TEST_F(FossilDoorInitTest, ACallerWithoutAUsableNameIsToldAndTheSessionEnds) {
  const std::string no_name_line = DoorSys("COM1:", "");
  for (const std::string& drop : {std::string(), DoorSys("COM1:", "   "),
                                  DoorSys("COM1:", "\x01\x02 \x1B"),
                                  no_name_line.substr(0, no_name_line.find("Y\r\nY\r\nY"))}) {
    SCOPED_TRACE(drop);
    ResetDoorSession();
    EXPECT_EQ(Start("FOSSIL\r\nBBSTYPE DOORSYS\r\n", "DOOR.SYS", drop),
              Ending::StartFailure(EINVAL));
    EXPECT_NE(line_.Received().find("No caller name came from the BBS; the session ends.\r\n"),
              std::string::npos);
    EXPECT_TRUE(ScreenShows("No caller name came from the BBS; the session ends."));
  }
}

TEST_F(FossilDoorInitTest, ALocalLogonThatTheCommandLineDidNotAskForIsRefused) {
  EXPECT_EQ(Start("FOSSIL\r\nBBSTYP DOORSYS\r\n", "", ""), Ending::StartFailure(EINVAL));
  EXPECT_TRUE(ScreenShows("Control file line 2 names no keyword: BBSTYP DOORSYS"));
  EXPECT_TRUE(ScreenShows("ERROR: kiv.cfg names FOSSIL but no BBSTYPE"));
  EXPECT_FALSE(ScreenShows("Local Logon"));
  EXPECT_EQ(line_.Received(), "");

  // The sample's BBSTYPE LOCAL left above a BBS's lines is named as such.
  platform::RunExitHandlers();
  ResetDoorSession();
  EXPECT_EQ(Start("BBSTYPE LOCAL\r\nFOSSIL\r\n", "", ""), Ending::StartFailure(EINVAL));
  EXPECT_TRUE(ScreenShows("ERROR: kiv.cfg names FOSSIL and BBSTYPE LOCAL"));

  // The sysop's /L asks for it.
  platform::RunExitHandlers();
  ResetDoorSession();
  fixture_.TypeLocal("Sys Op\r");
  EXPECT_EQ(Start("FOSSIL\r\n", "", "", {"/L"}), Ending::None());
  EXPECT_TRUE(Config().LocalMode);
  EXPECT_EQ(Config().UserFirstName, "SYS");
}

}  // namespace
}  // namespace kiv::door
