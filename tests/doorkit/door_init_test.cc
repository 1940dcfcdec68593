// Starting a door session: the test user at the local keyboard.
#include "doorkit/door_init.h"

#include <gtest/gtest.h>

#include "doorkit/command_line.h"
#include "doorkit/door_session.h"
#include "platform/program_end.h"
#include "tests/support/test_support.h"

namespace kiv::door {
namespace {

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
  DoorInit("kiv.cfg");

  const DoorSession& s = Session();
  EXPECT_EQ(s.UserFirstName, "I LOVE");
  EXPECT_EQ(s.UserLastName, "GRAVENHOLT");
  EXPECT_TRUE(s.LocalMode);
  EXPECT_EQ(s.TimeLeft, 60);
  EXPECT_EQ(s.GraphicsMode, 3);
  EXPECT_FALSE(s.PortOpen);
  EXPECT_EQ(s.StartTime.hour, 10);
  EXPECT_EQ(s.ActivityTime.minute, 0);
  // Text lives in rows 1..24; row 25 is the status line's.
  EXPECT_EQ(fixture_.console().screen().window(), (platform::Window{1, 1, 80, 24}));
  EXPECT_TRUE(ScreenShows("No Multiplexer Detected"));
  EXPECT_FALSE(ScreenShows("Checking for RIP"));  // never asked in a local session
  // The start-up report leaves both sides in light grey on black.
  EXPECT_EQ(s.RemoteForeground, 7);
  EXPECT_EQ(s.RemoteBackground, 0);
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
  EXPECT_EQ(Session().GraphicsMode, 5);
}

TEST_F(DoorInitTest, MissingControlFileEndsWithTheHandlerInstalled) {
  SetCommandLine({"/F"});
  EXPECT_TRUE(kiv::testing::EndsProgram([] { DoorInit("kiv.cfg"); }));
  EXPECT_TRUE(ScreenShows("ERROR: Configuration file, kiv.cfg, is missing!"));
  EXPECT_EQ(platform::CurrentExitHandler(), &DoorExitHandler);
}

}  // namespace
}  // namespace kiv::door
