// Base fixtures of the shell's tests: a fresh door session on a headless
// console with an hour left, the shell state reset before and after, and for
// a remote caller the socketpair line connected once the test's own set-up
// is done. Each test keeps its own temporary directory, named for its role.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "doorkit/door_session.h"
#include "doorkit/status_line.h"
#include "shell/dispatcher.h"
#include "shell/shell.h"
#include "tests/support/test_support.h"

namespace kiv::shell {

// The visit as the door starts it: an hour left, started and last active now
// on the test clock, the shell state fresh; the shell state reset at the end.
class ShellFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    door::DoorConfig& config = door::WritableConfig();
    door::DoorState& state = door::State();
    config.TimeLeft = 60;
    state.StartMs = door::ReadMilliseconds();
    door::NoteActivity();
    ResetShellState();
  }
  void TearDown() override { ResetShellState(); }

  kiv::testing::DoorFixture door_;
};

// A remote caller: the fresh visit, then the test's SetUpVisit, then the
// caller connected on the line (unless the set-up failed).
class CallerShellFixture : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    SetUpVisit();
    if (HasFatalFailure()) return;
    line_.ConnectCaller();
  }

  // The test's own directories and shell state, set before the caller connects.
  virtual void SetUpVisit() {}

  // What the caller receives for one command line, the caller's keys typed first.
  std::string Run(const std::string& line, const std::string& keys = "") {
    if (!keys.empty()) line_.TypeNow(keys);
    DispatchCommand(line);
    return line_.Received();
  }

  kiv::testing::LinePair line_;
};

}  // namespace kiv::shell
