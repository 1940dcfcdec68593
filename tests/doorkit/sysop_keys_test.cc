// The sysop's function keys and the chat.
#include "doorkit/sysop_keys.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

#include "doorkit/comm.h"
#include "doorkit/door_input.h"
#include "doorkit/door_output.h"
#include "doorkit/door_session.h"
#include "doorkit/status_line.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/line.h"
#include "tests/doorkit/local_caller_test.h"
#include "tests/support/ending.h"
#include "tests/support/test_support.h"

namespace kiv::door {
namespace {

using kiv::testing::Ending;
using kiv::testing::EndingOf;

constexpr uint8_t F(int n) { return platform::scan::FunctionKey(n); }

class SysopKeys : public LocalCallerTest {};

TEST_F(SysopKeys, F1ShowsTheHelpLineAndF1AgainBringsTheStatusBack) {
  const std::string help =
      " F1=Help Toggle \xB3 F2=Chat \xB3 F7=+5Min \xB3 F8=-5Min \xB3 F10=Eject \xB3";
  StatusUpdate();
  screen().GotoXY(3, 5);
  EXPECT_EQ(HandleSysopKey(F(1)), 0);
  EXPECT_TRUE(State().HelpLineShown);
  EXPECT_EQ(door_.ScreenRow(25), help);
  EXPECT_EQ(screen().WhereX(), 3);
  EXPECT_EQ(screen().WhereY(), 5);
  // While it shows, the rotating text stays away; the clock is drawn.
  door_.clock().Advance(3000);
  StatusUpdate();
  EXPECT_EQ(screen().RowText(25).substr(0, help.size()), help);
  EXPECT_EQ(screen().RowText(25).substr(73, 5), "29:57");

  HandleSysopKey(F(1));
  EXPECT_FALSE(State().HelpLineShown);
  EXPECT_TRUE(State().StatusRedraw);
  door_.clock().Advance(1000);  // 29:56: no rotating text over the redrawn row
  StatusUpdate();
  EXPECT_EQ(screen().RowText(25).substr(0, 9), "JOHN DOE ");
  EXPECT_EQ(screen().RowText(25).substr(30, 19), "Gravenholt - Node 1");
  EXPECT_EQ(screen().RowText(25).substr(73, 5), "29:56");
}

TEST_F(SysopKeys, F6ShowsTheActivityTimeLocally) {
  State().ActivityTimeOfDay = {9, 5, 42};
  screen().GotoXY(1, 3);
  EXPECT_EQ(HandleSysopKey(F(6)), 0);
  EXPECT_EQ(door_.ScreenRow(4), "Caller's last key 09:05:42");
  EXPECT_EQ(screen().WhereY(), 5);
}

TEST_F(SysopKeys, F6ShowsTheWallClockTimeOfTheLastKey) {
  door_.clock().Advance(90 * 1000);
  door_.clock().JumpWallClock(-60 * 60 * 1000);  // summer time ends
  door_.TypeLocal("k");
  EXPECT_EQ(DoorReadKey(), 'k');
  door_.clock().Advance(20 * 1000);
  screen().GotoXY(1, 3);
  HandleSysopKey(F(6));
  EXPECT_EQ(door_.ScreenRow(4), "Caller's last key 09:01:30");
}

// With a caller on the line, the sysop's F1 and F6 are not the caller's
// keys: F6 after them, and F6 again, still shows the caller's last key.
TEST_F(SysopKeys, F6AfterTheSysopsKeysShowsTheCallersLastKey) {
  kiv::testing::LinePair line;
  line.ConnectCaller();
  door_.clock().Advance(90 * 1000);
  line.TypeNow("k");
  EXPECT_EQ(DoorReadKey(), 'k');
  door_.clock().Advance(20 * 1000);
  door_.PressFunctionKey(1);
  door_.TypeLocal("a");
  EXPECT_EQ(DoorReadKey(), 'a');
  screen().GotoXY(1, 3);
  door_.clock().Advance(20 * 1000);
  door_.PressFunctionKey(6);
  door_.clock().Advance(20 * 1000);
  door_.PressFunctionKey(6);
  door_.TypeLocal("b");
  EXPECT_EQ(DoorReadKey(), 'b');
  EXPECT_EQ(door_.ScreenRow(4), "Caller's last key 10:01:30");
  EXPECT_EQ(door_.ScreenRow(6), "Caller's last key 10:01:30");
}

TEST_F(SysopKeys, KeysWithoutAnActionDoNothing) {
  for (uint8_t scan : {F(3), F(4), F(5), F(9), platform::scan::kUp, uint8_t{58}, uint8_t{69}}) {
    EXPECT_EQ(HandleSysopKey(scan), 0);
  }
  EXPECT_EQ(State().TimeAdjust, 0);
  EXPECT_FALSE(State().HelpLineShown);
  EXPECT_EQ(door_.ScreenRow(1), "");
  EXPECT_EQ(door_.ScreenRow(25), "");
}

TEST_F(SysopKeys, FunctionKeysNeverReachTheLine) {
  door_.PressFunctionKey(7);
  door_.TypeLocal("z");
  EXPECT_EQ(DoorReadKey(), 'z');
  EXPECT_EQ(State().TimeAdjust, 5);
}

TEST_F(SysopKeys, F10EjectsTheCallerAndEndsTheProgram) {
  kiv::testing::LinePair line;
  line.ConnectCaller();
  const std::string goat = "The Holy Star Goat has decided to send you back to La-La Land!";
  std::string reason;
  EXPECT_EQ(EndingOf([] { HandleSysopKey(F(10)); }, &reason), Ending::Stop());
  EXPECT_EQ(reason, "ejected by the sysop");
  EXPECT_EQ(line.Received(), "\r\n\r\n\x1b[1;37m" + goat + "\r\n");
  EXPECT_EQ(door_.ScreenRow(3), goat);
  EXPECT_GE(door_.clock().slept_ms(), 500);
}

// Chat in a local session: the word wrap and the end by ESC.
TEST_F(SysopKeys, ChatWrapsTheUnfinishedWordToTheNextLine) {
  door_.PressFunctionKey(2);
  // 54 letters and a blank: the next word starts at column 56, and its 20th
  // letter takes the cursor to column 76.
  const std::string word = "bcdefghijklmnopqrstu";
  door_.TypeLocal(std::string(54, 'a') + " " + word + "\r\x1b");
  EXPECT_EQ(DoorReadKey(), 3);
  EXPECT_FALSE(State().InChat);
  EXPECT_EQ(door_.ScreenRow(2), "Chat mode enabled. ESC exits.");
  EXPECT_EQ(door_.ScreenRow(3), std::string(54, 'a'));
  EXPECT_EQ(door_.ScreenRow(4), word);
  EXPECT_EQ(door_.ScreenRow(5), "");  // the ESC that ends the chat is not shown
}

TEST_F(SysopKeys, ChatWithoutABlankBreaksTheLine) {
  door_.PressFunctionKey(2);
  door_.TypeLocal(std::string(77, 'w') + "\x1b");
  EXPECT_EQ(DoorReadKey(), 3);
  EXPECT_EQ(door_.ScreenRow(3), std::string(75, 'w'));
  EXPECT_EQ(door_.ScreenRow(4), "ww");
}

void WritePrompt() { DoorWrite("P>"); }

// A chat in the middle of a line adds nothing to it: the prompt and the line
// are drawn again below the chat. DEL erases in the chat as BS does.
TEST_F(SysopKeys, AChatDuringALineLeavesTheLineAndItsPromptWhole) {
  door_.TypeLocal("a");
  door_.PressFunctionKey(2);
  door_.TypeLocal("hix\x7f\x1b" "b\r");
  EXPECT_EQ(DoorReadLine(WritePrompt), "ab");
  EXPECT_EQ(door_.ScreenRow(3), "hi");
  EXPECT_EQ(door_.ScreenRow(4), "P>ab");
}

// A front that hands the keyboard the next step of a script whenever both
// sides have nothing waiting, so that the sysop and the caller take turns.
class TurnFront : public platform::ConsoleFront {
 public:
  struct Step {
    std::string caller;    // bytes the caller types
    std::string local;     // keys the sysop types
    int function_key = 0;  // then this function key (0: none)
    std::string local_after;
  };
  TurnFront(kiv::testing::LinePair& line, std::deque<Step> steps)
      : line_(line), steps_(std::move(steps)) {}

  void Draw(const platform::Screen&) override {}
  void ReadKeys(platform::KeyQueue& keys) override {
    if (steps_.empty() || keys.Waiting() || CommCharAvailable()) return;
    if (RemoteInputDueMs() != INT64_MAX) return;  // the door holds some of it still
    Step step = steps_.front();
    steps_.pop_front();
    if (!step.caller.empty()) {
      line_.Type(step.caller);
      ActiveLine()->Refresh();
    }
    keys.Push(step.local);
    if (step.function_key) keys.PushExtended(F(step.function_key));
    keys.Push(step.local_after);
  }
  int WakeFd() const override { return -1; }
  void Beep() override {}
  void Restore() override {}

 private:
  kiv::testing::LinePair& line_;
  std::deque<Step> steps_;
};

TEST_F(SysopKeys, ChatColoursFollowWhoTypesAndNoEscReachesTheCaller) {
  kiv::testing::LinePair line;
  line.ConnectCaller();
  platform::Console console(
      std::make_unique<TurnFront>(line, std::deque<TurnFront::Step>{
                                            {"", "", 2, ""},    // F2: the chat starts
                                            {"", "h", 2, "i"},  // F2 inside the chat does nothing
                                            {"yo\x1b", "", 0, ""},  // the caller's ESC: a period
                                            {"", "\x1b", 0, ""},    // the sysop's ESC ends the chat
                                        }));
  UseConsole(&console);
  EXPECT_EQ(DoorReadKey(), 3);
  EXPECT_FALSE(State().InChat);
  EXPECT_EQ(line.Received(),
            "\x1b[2J\x1b[H\r\n\x1b[1;31mChat mode enabled. ESC exits.\r\n\x1b[34m"
            "hi\x1b[33myo.\x1b[0m");
  EXPECT_EQ(State().RemoteForeground, 7);
  UseConsole(&door_.console());
}

}  // namespace
}  // namespace kiv::door
