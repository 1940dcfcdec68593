#include "platform/console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/program_end.h"

namespace kiv::platform {
namespace {

// Records what the console asks of its front; hands out scripted keys, one
// batch per ReadKeys call.
struct FrontLog {
  int draws = 0;
  std::vector<std::vector<int>> drawn_rows;  // rows changed at each draw
  int read_keys_calls = 0;
  int beeps = 0;
  int restores = 0;
  std::vector<std::string> key_batches;  // "" = no key at that call
};

class FakeFront : public ConsoleFront {
 public:
  explicit FakeFront(FrontLog* log) : log_(log) {}
  void Draw(const Screen& screen) override {
    ++log_->draws;
    std::vector<int> rows;
    for (int row = 1; row <= kScreenRows; ++row) {
      if (screen.RowChanged(row)) rows.push_back(row);
    }
    log_->drawn_rows.push_back(rows);
  }
  void ReadKeys(KeyQueue& keys) override {
    size_t call = static_cast<size_t>(log_->read_keys_calls++);
    if (call < log_->key_batches.size()) keys.Push(log_->key_batches[call]);
  }
  int WakeFd() const override { return -1; }
  void Beep() override { ++log_->beeps; }
  void Restore() override { ++log_->restores; }

 private:
  FrontLog* log_;
};

class ConsoleTest : public ::testing::Test {
 protected:
  ~ConsoleTest() override { ClearSignalFlags(); }
  Console MakeConsole() { return Console(std::make_unique<FakeFront>(&log_)); }
  std::string Row(const Console& console, int row) {
    std::string text = console.screen().RowText(row);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  FrontLog log_;
  TestClock clock_{CalendarDate{1995, 3, 7}, TimeOfDay{10, 0, 0, 0}};
};

TEST_F(ConsoleTest, ExtendedKeysComeAsZeroAndScanCode) {
  Console console;
  console.keys().Push('a');
  console.keys().PushExtended(scan::FunctionKey(10));
  console.keys().PushExtended(scan::kDelete);
  std::vector<int> read;
  while (console.KeyWaiting()) read.push_back(console.ReadKey());
  EXPECT_EQ(read, (std::vector<int>{'a', 0, 68, 0, 83}));
  EXPECT_EQ(console.ReadKey(), 0);
}

TEST_F(ConsoleTest, KeyWaitingAsksTheFrontAtMostEveryFewMilliseconds) {
  log_.key_batches = {"x"};
  Console console = MakeConsole();
  EXPECT_TRUE(console.KeyWaiting());  // the first test asks at once
  EXPECT_EQ(console.ReadKey(), 'x');

  int calls_before = log_.read_keys_calls;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 200000; ++i) console.KeyWaiting();
  auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
  EXPECT_LE(log_.read_keys_calls - calls_before, elapsed_ms / 5 + 1);

  int calls = log_.read_keys_calls;
  console.PumpKeys();  // asks now, whatever the time
  EXPECT_EQ(log_.read_keys_calls, calls + 1);
}

TEST_F(ConsoleTest, DrawShowsOnlyWhatChanged) {
  Console console = MakeConsole();
  console.Draw();
  ASSERT_EQ(log_.draws, 1);
  EXPECT_EQ(log_.drawn_rows[0].size(), 25u);  // a new console draws everything

  console.Draw();
  EXPECT_EQ(log_.draws, 1);  // nothing new: the front is not asked

  console.screen().GotoXY(1, 3);
  console.screen().Write("x");
  console.Draw();
  ASSERT_EQ(log_.draws, 2);
  EXPECT_EQ(log_.drawn_rows[1], std::vector<int>{3});

  console.screen().GotoXY(10, 10);  // the cursor alone moved
  console.Draw();
  ASSERT_EQ(log_.draws, 3);
  EXPECT_TRUE(log_.drawn_rows[2].empty());

  console.screen().SetCursorShape(CursorShape::kHidden);
  console.Draw();
  EXPECT_EQ(log_.draws, 4);
}

TEST_F(ConsoleTest, DrawRingsTheBellOnceForNewBells) {
  Console console = MakeConsole();
  console.screen().Write("\a\a");
  console.Draw();
  EXPECT_EQ(log_.beeps, 1);
  console.Draw();
  EXPECT_EQ(log_.beeps, 1);
  console.screen().Write("\a");
  console.Draw();
  EXPECT_EQ(log_.beeps, 2);
}

TEST_F(ConsoleTest, SetFrontRestoresTheOldFrontAndDrawsTheWholeModelOnTheNew) {
  Console console = MakeConsole();
  console.Draw();
  FrontLog second;
  console.SetFront(std::make_unique<FakeFront>(&second));
  EXPECT_EQ(log_.restores, 1);
  ASSERT_EQ(second.draws, 1);
  EXPECT_EQ(second.drawn_rows[0].size(), 25u);
  console.Draw();
  EXPECT_EQ(second.draws, 1);
}

TEST_F(ConsoleTest, ReadLineEditsAndEchoes) {
  struct Case {
    std::string keys;
    int max_length;
    std::string line;
    std::string row;  // row 1 after the line, behind the prompt "1>"
  };
  const Case cases[] = {
      {"ab\bc\r", 255, "ac", "1>ac"},
      {"\b\bx\r", 255, "x", "1>x"},  // BS on an empty line leaves the prompt
      {"abcdef\r", 3, "abc", "1>abc"},
      {std::string("a\x02\x01") + "b\r", 255, "ab", "1>ab"},  // control keys: nothing
      {"abc\x7f\x7f" "d\r", 255, "ad", "1>ad"},  // DEL, from today's terminals, as BS
      {"\x82\xdb\r", 255, "\x82\xdb", "1>\x82\xdb"},
      {"\r", 255, "", "1>"},
  };
  for (const Case& c : cases) {
    Console console;
    console.screen().Write("1>");
    console.keys().Push(c.keys);
    std::optional<std::string> line = console.ReadLine(clock_, c.max_length);
    ASSERT_TRUE(line.has_value()) << c.keys;
    EXPECT_EQ(*line, c.line);
    EXPECT_EQ(Row(console, 1), c.row);
    EXPECT_EQ(console.screen().WhereX(), 1);  // CR ends the line on the screen
    EXPECT_EQ(console.screen().WhereY(), 2);
  }
}

TEST_F(ConsoleTest, ReadLineEditsWithTheEditingKeysAndSkipsOtherExtendedKeys) {
  Console console;
  console.screen().Write("1>");
  console.keys().Push("ac");
  console.keys().PushExtended(scan::kLeft);
  console.keys().Push("b");
  console.keys().PushExtended(13);  // a scan code that looks like CR is no CR
  console.keys().PushExtended(scan::kF1);
  console.keys().PushExtended(scan::kHome);
  console.keys().PushExtended(scan::kDelete);
  console.keys().PushExtended(scan::kEnd);
  console.keys().Push("d\r");
  EXPECT_EQ(console.ReadLine(clock_), "bcd");
  EXPECT_EQ(Row(console, 1), "1>bcd");
}

TEST_F(ConsoleTest, ReadLineWaitsThroughTheClockAndDrawsBeforeEachWait) {
  log_.key_batches = {"", "", "o", "", "k\r"};
  Console console = MakeConsole();
  EXPECT_EQ(console.ReadLine(clock_), "ok");
  EXPECT_GT(clock_.slept_ms(), 0);
  EXPECT_EQ(clock_.slept_ms() % 20, 0);
  // Each echo was drawn before the next wait; the final CR too.
  EXPECT_EQ(Row(console, 1), "ok");
  EXPECT_GE(log_.draws, 3);
  EXPECT_FALSE(console.screen().AnyChanged());
}

TEST_F(ConsoleTest, EscapeOrCtrlCLeavesTheQuestion) {
  for (std::string key : {"\x1b", "\x03"}) {
    Console console;
    console.screen().Write(">");
    console.keys().Push("ab" + key + "cd\r");
    EXPECT_EQ(console.ReadLine(clock_), std::nullopt) << int(key[0]);
    EXPECT_EQ(Row(console, 1), ">ab");
    EXPECT_EQ(console.screen().WhereY(), 2);  // what is written next starts a line
    EXPECT_EQ(console.keys().size(), 3u);     // the keys after it stay for later
  }
}

// A clock whose wait is cut short by a signal after a few sleeps.
class SignallingClock : public TestClock {
 public:
  SignallingClock(int sleeps_before_signal, int signal_number)
      : left_(sleeps_before_signal), signal_(signal_number) {}
  void Sleep(int ms, std::span<const int> wake_fds) override {
    TestClock::Sleep(ms, wake_fds);
    if (--left_ == 0) SimulateSignal(signal_);
  }

 private:
  int left_;
  int signal_;
};

TEST_F(ConsoleTest, ReadLineGivesNothingWhenStoppedOrHungUpWhileWaiting) {
  for (int signal_number : {SIGTERM, SIGHUP}) {
    ClearSignalFlags();
    SignallingClock clock(3, signal_number);
    Console console;
    console.keys().Push("ab");
    EXPECT_EQ(console.ReadLine(clock), std::nullopt) << signal_number;
    EXPECT_EQ(clock.slept_ms(), 60);
    EXPECT_EQ(Row(console, 1), "ab");
  }
}

TEST_F(ConsoleTest, ReadLineGivesNothingWhenAStopIsAlreadySignalled) {
  SimulateSignal(SIGTERM);
  Console console;
  EXPECT_EQ(console.ReadLine(clock_), std::nullopt);
  EXPECT_EQ(clock_.slept_ms(), 0);
}

TEST_F(ConsoleTest, HeadlessFrontHasNoKeysAndNoWakeDescriptor) {
  Console console;
  EXPECT_EQ(console.WakeFd(), -1);
  console.PumpKeys();
  EXPECT_FALSE(console.KeyWaiting());
  console.screen().Write("drawn nowhere\a");
  console.Draw();
  console.Restore();
  console.Restore();
  EXPECT_FALSE(console.screen().AnyChanged());
}

}  // namespace
}  // namespace kiv::platform
