#include "platform/program_end.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/clock.h"

namespace kiv::platform {
namespace {

std::string ran;  // the handlers that ran, in order
ExitHandler before_b = nullptr;
int reported_error = -1;

void HandlerA() { ran += "A"; }
void HandlerB() {
  ran += "B";
  SetExitHandler(before_b);
}
void ThrowingHandler() {
  SetExitHandler(HandlerA);
  throw OrderlyStop();
}
void Report(int err) { reported_error = err; }
void ThrowingReport(int err) {
  reported_error = err;
  throw OrderlyStop();
}

class ProgramEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ran.clear();
    reported_error = -1;
    saved_ = SetExitHandler(nullptr);
  }
  void TearDown() override {
    SetExitHandler(saved_);
    ClearSignalFlags();
  }
  // A handler B installed over A, as the door kit's handler goes over the
  // start-up one.
  void InstallChain() {
    SetExitHandler(HandlerA);
    before_b = SetExitHandler(HandlerB);
  }

  ExitHandler saved_ = nullptr;
};

TEST_F(ProgramEndTest, RuntimeErrorTextNamesTheSystemsText) {
  EXPECT_EQ(RuntimeErrorText(2), "Runtime error 2: No such file or directory");
  EXPECT_EQ(RuntimeErrorText(13), "Runtime error 13: Permission denied");
}

TEST_F(ProgramEndTest, HandlersRunAsAChainNewestFirst) {
  InstallChain();
  EXPECT_EQ(before_b, HandlerA);
  EXPECT_EQ(CurrentExitHandler(), HandlerB);
  RunExitHandlers();
  EXPECT_EQ(ran, "BA");
  EXPECT_EQ(CurrentExitHandler(), nullptr);
  RunExitHandlers();  // nothing left to run
  EXPECT_EQ(ran, "BA");
}

TEST_F(ProgramEndTest, AHandlerThatThrowsStillLetsItsPredecessorRun) {
  SetExitHandler(ThrowingHandler);
  RunExitHandlers();
  EXPECT_EQ(ran, "A");
}

TEST_F(ProgramEndTest, RunProgramTurnsEveryWayOutIntoAnExitCode) {
  struct Case {
    const char* name;
    void (*body)();
    int exit_code;
    int reported;  // -1: no run-time error reported
  } cases[] = {
      {"returns", [] {}, 0, -1},
      {"orderly stop", [] { throw OrderlyStop(); }, 0, -1},
      {"runtime failure", [] { throw RuntimeFailure(2); }, 2, 2},
      {"std::exception", [] { throw std::runtime_error("boom"); }, EIO, EIO},
      {"anything else", [] { throw 42; }, EIO, EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ran.clear();
    reported_error = -1;
    InstallChain();
    EXPECT_EQ(RunProgram(c.body, Report), c.exit_code);
    EXPECT_EQ(reported_error, c.reported);
    EXPECT_EQ(ran, "BA");  // the handlers run on every way out
  }
}

TEST_F(ProgramEndTest, AReportThatEndsTheProgramAgainStillRunsTheHandlers) {
  InstallChain();
  EXPECT_EQ(RunProgram([] { throw RuntimeFailure(5); }, ThrowingReport), 5);
  EXPECT_EQ(reported_error, 5);
  EXPECT_EQ(ran, "BA");
}

// What the program writes to standard error while body runs and ends.
std::string StandardErrorOf(void (*body)()) {
  std::FILE* file = std::tmpfile();
  const int saved = dup(STDERR_FILENO);
  dup2(fileno(file), STDERR_FILENO);
  RunProgram(body);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string text(256, '\0');
  std::rewind(file);
  text.resize(std::fread(text.data(), 1, text.size(), file));
  std::fclose(file);
  return text;
}

TEST_F(ProgramEndTest, NotesAndTheEndMessageReachStandardErrorAfterTheHandlers) {
  SetExitHandler([] { AddEndNote("from a handler"); });
  EXPECT_EQ(StandardErrorOf([] {
              AddEndNote("kiv: node 2 is already in use");
              SetEndMessage("a message replaced");
              AddEndNote("kiv: DOOR.SYS and door.sys");
              SetEndMessage("kiv: the end");
              throw OrderlyStop();
            }),
            "kiv: node 2 is already in use\nkiv: DOOR.SYS and door.sys\nfrom a handler\n"
            "kiv: the end\n");
  // Written once: a later program end has nothing left to say.
  EXPECT_EQ(StandardErrorOf([] {}), "");
  AddEndNote("taken");
  EXPECT_EQ(TakeEndNotes(), "taken\n");
  EXPECT_EQ(StandardErrorOf([] {}), "");
}

TEST_F(ProgramEndTest, SignalsOnlyRaiseFlags) {
  InstallSignalHandlers();
  EXPECT_FALSE(HangupSignalled());
  raise(SIGPIPE);  // ignored
  raise(SIGHUP);
  EXPECT_TRUE(HangupSignalled());
  EXPECT_FALSE(StopSignalled());
  raise(SIGTERM);
  EXPECT_TRUE(StopSignalled());
  ClearSignalFlags();
  EXPECT_FALSE(HangupSignalled());
  EXPECT_FALSE(StopSignalled());
  SimulateSignal(SIGTERM);
  EXPECT_TRUE(StopSignalled());
  SimulateSignal(SIGHUP);
  EXPECT_TRUE(HangupSignalled());
}

TEST_F(ProgramEndTest, ASignalCutsARealSleepShort) {
  InstallSignalHandlers();
  pthread_t sleeper = pthread_self();
  std::thread killer([sleeper] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pthread_kill(sleeper, SIGTERM);
  });
  int64_t start = RealClock().Milliseconds();
  RealClock().Sleep(3000);
  int64_t elapsed = RealClock().Milliseconds() - start;
  killer.join();
  EXPECT_TRUE(StopSignalled());
  EXPECT_LT(elapsed, 1000);
}

}  // namespace
}  // namespace kiv::platform
