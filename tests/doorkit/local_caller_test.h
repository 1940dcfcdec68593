// A fixture for the sysop's side of a session: John Doe signed on locally
// with 30 minutes, the door's text window above the status row.
#pragma once

#include <gtest/gtest.h>

#include "doorkit/door_session.h"
#include "doorkit/status_line.h"
#include "platform/screen.h"
#include "tests/support/test_support.h"

namespace kiv::door {

class LocalCallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DoorConfig& config = WritableConfig();
    DoorState& state = State();
    config.LocalMode = true;
    config.UserFirstName = "JOHN";
    config.UserLastName = "DOE";
    config.TimeLeft = 30;
    state.StartMs = ReadMilliseconds();
    NoteActivity();
    screen().SetWindow(1, 1, 80, 24);
  }
  platform::Screen& screen() { return door_.console().screen(); }

  kiv::testing::DoorFixture door_;
};

}  // namespace kiv::door
