// Key and line input from both sides, and the cadence of the key-wait poll.
#include "doorkit/door_input.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "doorkit/comm.h"
#include "doorkit/door_output.h"
#include "doorkit/door_session.h"
#include "doorkit/status_line.h"
#include "platform/console.h"
#include "platform/idle.h"
#include "platform/keyboard.h"
#include "platform/line.h"
#include "platform/program_end.h"
#include "tests/support/ending.h"
#include "tests/support/test_support.h"

namespace kiv::door {
namespace {

using kiv::testing::Ending;
using kiv::testing::EndingOf;

// A local session with time enough that the status update never ends it.
class LocalInput : public ::testing::Test {
 protected:
  void SetUp() override {
    WritableConfig().LocalMode = true;
    WritableConfig().TimeLeft = 60;
    State().StartMs = ReadMilliseconds();
    NoteActivity();
  }
  kiv::testing::DoorFixture door_;
};

// A caller on a socketpair.
class RemoteInput : public LocalInput {
 protected:
  void SetUp() override {
    LocalInput::SetUp();
    line_.ConnectCaller();
  }
  kiv::testing::LinePair line_;
};

TEST_F(RemoteInput, BackspaceEditsTheLineAndEchoes) {
  door_.TypeLocal("a\b\bb\r");
  EXPECT_EQ(DoorReadLine(), "b");
  EXPECT_EQ(line_.Received(), "a\b \bb\r\n");
  EXPECT_EQ(door_.ScreenRow(1), "b");
  EXPECT_EQ(door_.console().screen().WhereY(), 2);
}

// What today's terminals send for their editing keys, from the caller's
// line; the echo is BS and plain text, which every terminal shows.
TEST_F(RemoteInput, EditingKeysEditTheLine) {
  struct Case {
    const char* typed;
    const char* line;
    const char* echo;
  };
  const Case cases[] = {
      {"dirx\x7f\r", "dir", "dirx\b \b\r\n"},                  // Backspace as DEL
      {"dirx\b\r", "dir", "dirx\b \b\r\n"},                    // and as BS
      {"dr\x1b[Di\r", "dir", "dr\bir\b\r\n"},                  // Left, insert
      {"dirr\x1b[D\x1b[3~\r", "dir", "dirr\b \b\r\n"},         // Delete
      {"ir\x1bOHd\x1bOFs\r", "dirs", "ir\b\bdir\b\birs\r\n"},   // SS3 Home, End
      {"ir\x1b[1~d\x1b[4~\r", "dir", "ir\b\bdir\b\bir\r\n"},   // VT220 Home, End
      {"ab\x1b[H\x1b[C\x1b[F!\r", "ab!", "ab\b\bab!\r\n"},     // xterm Home, Right, End
      {"ab\x1b[1;5D\x1b[1;5Dx\r", "xab", "ab\b\bxab\b\b\r\n"},  // Ctrl-Left: Left
      {"a\x1bOP\x1b[15~\x1b[2~\x1b[6~b\r", "ab", "ab\r\n"},   // F1, F5, Insert, PgDn: dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    line_.Received();
    line_.TypeNow(c.typed);
    EXPECT_EQ(DoorReadLine(), c.line);
    EXPECT_EQ(line_.Received(), c.echo);
  }
}

TEST_F(RemoteInput, ALoneEscapeIsStillAPeriodOnceItIsClearNoSequenceFollows) {
  line_.TypeNow("a\x1b");
  char ch;
  EXPECT_TRUE(RemoteGetChar(ch));
  EXPECT_FALSE(RemoteGetChar(ch));  // held: a sequence may follow
  line_.TypeNow("b\r");
  EXPECT_EQ(DoorReadLine(), ".b");
}

TEST_F(RemoteInput, UpAndDownRecallTheLinesEntered) {
  line_.TypeNow("dir\rcls\r");
  EXPECT_EQ(DoorReadLine(), "dir");
  EXPECT_EQ(DoorReadLine(), "cls");
  const std::pair<const char*, const char*> cases[] = {
      {"\x1b[A\r", "cls"},
      {"\x1b[A\x1b[A\r", "dir"},
      {"\x1b[A\x1b[A\x1b[A\x1b[A\r", "dir"},  // past the oldest: stays
      {"he\x1b[A\x1b[B\r", "he"},             // back down to what was typed
      {"\x1bOA\x1b[D\x1b[D\x1b[3~x\r", "xe"},  // a recalled line is edited
  };
  for (const auto& [typed, line] : cases) {
    line_.TypeNow(typed);
    EXPECT_EQ(DoorReadLine(), line) << typed;
  }
  line_.Received();
  line_.TypeNow("\x1b[A\x1b[A\x1b[A\r");  // xe, he, dir: shown over each other
  EXPECT_EQ(DoorReadLine(), "dir");
  EXPECT_EQ(line_.Received(), "xe\b\bhe\b\bdir\r\n");
}

void WritePrompt() { DoorWrite("P>"); }

// A sysop's screen nobody sees, on which the caller types once a text shows.
class TypesOnSight : public platform::ConsoleFront {
 public:
  TypesOnSight(kiv::testing::LinePair& line, std::string text, std::string typed)
      : line_(line), text_(std::move(text)), typed_(std::move(typed)) {}
  void Draw(const platform::Screen& screen) override {
    for (int row = 1; row <= 25 && !typed_.empty(); ++row) {
      if (screen.RowText(row).find(text_) == std::string::npos) continue;
      line_.TypeNow(typed_);
      typed_.clear();
    }
  }
  void ReadKeys(platform::KeyQueue&) override {}
  int WakeFd() const override { return -1; }
  bool Shows() const override { return false; }
  void Beep() override {}
  void Restore() override {}

 private:
  kiv::testing::LinePair& line_;
  std::string text_, typed_;
};

// The inactivity warning comes in the middle of a line: the prompt and the
// line are drawn again under it at once, and the line goes on from there.
TEST_F(RemoteInput, AWarningDuringALineHasThePromptAndTheLineDrawnAgain) {
  platform::Console console(std::make_unique<TypesOnSight>(line_, "P>di", "r\r"));
  UseConsole(&console);
  line_.TypeNow("di");
  EXPECT_EQ(DoorReadLine(WritePrompt), "dir");
  UseConsole(&door_.console());
  const std::string sent = line_.Received();
  EXPECT_TRUE(sent.starts_with("di\r\n")) << sent;
  EXPECT_TRUE(sent.ends_with("You're at 3!\r\nP>dir\r\n")) << sent;
}

TEST_F(LocalInput, TheSysopsEditingKeysEditTheLineToo) {
  door_.TypeLocal("dr");
  door_.console().keys().PushExtended(platform::scan::kLeft);
  door_.TypeLocal("i\x7f\r");
  EXPECT_EQ(DoorReadLine(), "dr");
  EXPECT_EQ(door_.ScreenRow(1), "dr");
}

TEST_F(LocalInput, ControlCharactersBecomePeriods) {
  struct Case {
    std::string typed, line;
  };
  const Case cases[] = {
      {"a\tb\r", "a\tb"},        // TAB stays
      {"\n\x1b\x02\r", "..."},   // LF, ESC, Ctrl-B
      {"\xc8\xff~ \r", "..~ "},  // above 126
      {"\x03\r", "."},           // Ctrl-C (also what a chat leaves behind)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    door_.TypeLocal(c.typed);
    EXPECT_EQ(DoorReadLine(), c.line);
  }
}

TEST_F(LocalInput, LinesAreKeptTo255CharactersButEverythingIsEchoed) {
  door_.TypeLocal(std::string(300, 'k') + "\r");
  EXPECT_EQ(DoorReadLine(), std::string(255, 'k'));
  // 300 characters echoed in an 80-column window: rows 1..3 full, 60 on row 4.
  EXPECT_EQ(door_.ScreenRow(4), std::string(60, 'k'));
}

TEST_F(RemoteInput, StackedCommandsComeOneAtATimeAndAreEchoed) {
  door_.TypeLocal("dir;cls\r");
  EXPECT_EQ(DoorReadLine(), "dir");
  EXPECT_EQ(line_.Received(), "dir;cls\r\n");
  EXPECT_EQ(DoorReadLine(), "cls");  // no key read
  EXPECT_EQ(line_.Received(), "cls\r\n");
  EXPECT_EQ(State().StackedInput, "");
  EXPECT_FALSE(door_.console().keys().Waiting());
}

TEST_F(LocalInput, StackingEdgeCases) {
  door_.TypeLocal(";dir\r");
  EXPECT_EQ(DoorReadLine(), "");
  EXPECT_EQ(DoorReadLine(), "dir");

  // a;;b: the empty middle command is used up and the keyboard is read.
  door_.TypeLocal("a;;b\r");
  EXPECT_EQ(DoorReadLine(), "a");
  door_.TypeLocal("x\r");
  EXPECT_EQ(DoorReadLine(), "x");
  EXPECT_EQ(State().StackedInput, "b");
  // A typed line with a semicolon replaces the waiting b.
  State().StackedInput = ";b";
  door_.TypeLocal("c;d\r");
  EXPECT_EQ(DoorReadLine(), "c");
  EXPECT_EQ(DoorReadLine(), "d");
  EXPECT_EQ(State().StackedInput, "");
}

TEST(PopStackedCommand, SplitsAtTheFirstSemicolon) {
  kiv::testing::DoorFixture door;
  State().StackedInput = "one;two;three";
  EXPECT_EQ(PopStackedCommand(), "one");
  EXPECT_EQ(State().StackedInput, "two;three");
  State().StackedInput = "last";
  EXPECT_EQ(PopStackedCommand(), "last");
  EXPECT_EQ(State().StackedInput, "");
  State().StackedInput = "end;";
  EXPECT_EQ(PopStackedCommand(), "end");
  EXPECT_EQ(State().StackedInput, "");
}

TEST_F(RemoteInput, CtrlAAndCtrlNAreNeverDelivered) {
  line_.TypeNow("\x01\x0eR");
  EXPECT_EQ(DoorReadKey(), 'R');
  EXPECT_TRUE(State().LastKeyRemote);
  door_.TypeLocal("\x0e\x01L");
  EXPECT_EQ(DoorReadKey(), 'L');
  EXPECT_FALSE(State().LastKeyRemote);
}

TEST_F(RemoteInput, AnLfRightAfterACrIsPartOfTheLineEndALoneLfIsAPeriod) {
  line_.TypeNow("\nab\r\ncd\r\n\r\nef\r\r\n\ngh\r");
  for (const char* line : {".ab", "cd", "", "ef", "", ".gh"}) EXPECT_EQ(DoorReadLine(), line);
  EXPECT_EQ(line_.Received(), ".ab\r\ncd\r\n\r\nef\r\n\r\n.gh\r\n");
}

// The RIP query takes the answer's CR itself; its LF comes to the line input.
TEST_F(RemoteInput, TheLfOfACrTakenByRemoteGetCharIsDroppedWhenItComesLater) {
  line_.TypeNow("RIP\r");
  std::string answer;
  for (char ch; RemoteGetChar(ch);) answer += ch;
  EXPECT_EQ(answer, "RIP\r");
  line_.TypeNow("\ndir\r");
  EXPECT_EQ(DoorReadLine(), "dir");
}

// A UTF-8 caller's characters reach the line as CP437 and are echoed in
// UTF-8; the local screen shows the CP437 line. Only decoded input keeps
// bytes from 0x80 up: on a plain line and from the local keyboard they stay
// periods.
TEST_F(RemoteInput, AUtf8CallersLineIsCp437) {
  WritableConfig().Utf8 = true;
  line_.TypeNow("del caf\u00E9 \u65E5\r");
  EXPECT_EQ(DoorReadLine(), "del caf\x82 ?");
  EXPECT_EQ(line_.Received(), "del caf\u00E9 ?\r\n");
  EXPECT_EQ(door_.ScreenRow(1), "del caf\x82 ?");

  door_.TypeLocal("x\x82\r");
  EXPECT_EQ(DoorReadLine(), "x.");

  WritableConfig().Utf8 = false;
  line_.TypeNow("caf\x82\r");
  EXPECT_EQ(DoorReadLine(), "caf.");
}

TEST_F(RemoteInput, AUtf8CallersHalfCharacterIsNoKey) {
  WritableConfig().Utf8 = true;
  line_.TypeNow("\xE2\x94");
  EXPECT_FALSE(DoorKeyPressed());
  line_.TypeNow("\x80");
  EXPECT_TRUE(DoorKeyPressed());
  EXPECT_EQ(DoorReadKey(), '\xC4');
}

// Everything the caller sent that reaches the input (a read that takes a
// report out returns nothing, so that the report is seen before what follows).
std::string ReadEverything() {
  std::string got;
  char ch;
  for (int reads = 0; reads < 32; ++reads)
    if (RemoteGetChar(ch)) got += ch;
  return got;
}

// While the cursor report is awaited, only a whole report is taken out (and
// seen); every other sequence is a key or nothing, and bytes that cannot
// become one are typed input, in order.
TEST_F(RemoteInput, WhileACursorReportIsAwaitedOnlyTheReportIsTakenOut) {
  struct Case {
    const char* sent;
    const char* typed;
    bool seen;
  };
  const Case cases[] = {
      {"\x1b[12;40R", "", true},
      {"a\x1b[1;1Rb", "ab", true},
      {"\x1b[A", "", false},          // a cursor key
      {"\x1b[;1R", "", false},        // no row: some other sequence
      {"\x1b[12;R", "", false},       // no column
      {"\x1b[12345;1R", "", false},   // no terminal has such a row
      {"\x1b\x1b[2;2R", "\x1b", true},  // an ESC typed before the report
      {"\x1bx", "\x1bx", false},      // Alt-x is no sequence
  };
  for (const Case& c : cases) {
    AwaitCursorReport();
    line_.TypeNow(c.sent);
    EXPECT_EQ(ReadEverything(), c.typed) << c.sent;
    EXPECT_EQ(State().CursorReportSeen, c.seen) << c.sent;
  }
}

TEST_F(RemoteInput, AHeldEscapeBecomesAKeyWhenNoReportFollows) {
  AwaitCursorReport();
  int64_t start = door_.clock().Milliseconds();
  line_.TypeNow("\x1b");
  char ch;
  EXPECT_FALSE(RemoteGetChar(ch));
  // The key wait sleeps no longer than the hold.
  EXPECT_EQ(DoorReadKey(), '\x1b');
  EXPECT_EQ(door_.clock().Milliseconds() - start, 150);
  EXPECT_EQ(RemoteInputDueMs(), INT64_MAX);
}

// A late report and what the caller typed after it arrive in one read: the
// report ends the first poll, and the typed text, now in the door's own
// buffer where no descriptor wakes a sleep, is read without one.
TEST_F(RemoteInput, TextThatCameWithALateReportIsReadWithoutASleep) {
  for (bool utf8 : {false, true}) {
    WritableConfig().Utf8 = utf8;
    AwaitCursorReport();
    const int64_t start = door_.clock().Milliseconds();
    line_.TypeNow("\x1b[25;1Rexit\r");
    EXPECT_EQ(DoorReadLine(), "exit") << utf8;
    EXPECT_TRUE(State().CursorReportSeen);
    EXPECT_EQ(door_.clock().Milliseconds(), start) << utf8;
  }
}

TEST_F(RemoteInput, AReportIsOnlyAwaitedForAWhile) {
  line_.TypeNow("\x1b[3;3Rx");  // none asked for: a sequence like any other, dropped
  EXPECT_EQ(ReadEverything(), "x");
  EXPECT_FALSE(State().CursorReportSeen);
  AwaitCursorReport();
  door_.clock().Advance(10'000);
  line_.TypeNow("\x1b[3;3Rx");
  EXPECT_EQ(ReadEverything(), "x");
  EXPECT_FALSE(State().CursorReportSeen);
}

// With no sysop's screen (the headless console) and a line whose hang-up
// wakes the wait, the key wait sleeps from one time check to the next: the
// time limit's minutes, the inactivity warning at 3 minutes, the hang-up
// after 5.
TEST_F(RemoteInput, ADetachedKeyWaitSleepsFromTimeCheckToTimeCheck) {
  auto slice = [&] {
    PollInput();
    return door_.clock().Milliseconds();
  };
  EXPECT_EQ(slice(), 60'000);
  EXPECT_EQ(slice(), 120'000);
  EXPECT_EQ(line_.Received(), "");
  EXPECT_EQ(slice(), 180'000);
  EXPECT_NE(line_.Received().find("WARNING!!"), std::string::npos);
  EXPECT_EQ(slice(), 240'000);
  EXPECT_EQ(slice(), 300'000);
  EXPECT_EQ(EndingOf(slice), Ending::Stop());
  EXPECT_EQ(door_.clock().Milliseconds(), 301'000);
}

TEST_F(RemoteInput, WithoutTheStatusLineADetachedKeyWaitSleepsToTheInactivityLimit) {
  WritableConfig().StatusLineOn = false;
  EXPECT_EQ(NextTimeCheckMs(), 180'000);
  State().InactivityWarned = true;
  EXPECT_EQ(NextTimeCheckMs(), 301'000);
}

TEST_F(RemoteInput, ALocalKeyGoesFirstAndTheCallersComesNext) {
  line_.TypeNow("r");
  door_.TypeLocal("l");
  EXPECT_EQ(PollInput(), 'l');
  EXPECT_FALSE(State().LastKeyRemote);
  EXPECT_EQ(PollInput(), 'r');  // not lost
  EXPECT_TRUE(State().LastKeyRemote);
}

TEST_F(RemoteInput, KeyPressedLooksAtBothSides) {
  EXPECT_FALSE(DoorKeyPressed());
  line_.TypeNow("r");
  EXPECT_TRUE(DoorKeyPressed());
  EXPECT_EQ(DoorReadKey(), 'r');
  door_.TypeLocal("l");
  EXPECT_TRUE(DoorKeyPressed());
}

TEST_F(LocalInput, TheLineIsNeverReadOrTestedInLocalMode) {
  // No port is open: a carrier test would end the program.
  auto poll = [] {
    for (int i = 0; i < 50; ++i) PollInput();
  };
  EXPECT_EQ(EndingOf(poll), Ending::None());
  // With a line there, what the caller sent stays unread.
  kiv::testing::LinePair line;
  line.InstallAsInheritedLine();
  WritableConfig().Comm = CommMethod::kFossil;
  DoorPortReopen();
  line.Type("x");
  ActiveLine()->Refresh();
  for (int i = 0; i < 50; ++i) EXPECT_EQ(PollInput(), 0);
  EXPECT_TRUE(CommCharAvailable());
}

TEST_F(LocalInput, TimeSliceAndStatusCadence) {
  // Every poll that finds no key gives the slice back (one idle wait each on
  // the test clock), and the first poll drew the status row.
  for (int i = 0; i < 10; ++i) PollInput();
  EXPECT_EQ(State().IdlePollCount, 10);
  EXPECT_EQ(door_.clock().slept_ms(), 10 * platform::kIdleWaitMs);
  EXPECT_NE(door_.ScreenRow(25), "");
  // The counter is set back after poll 1001.
  State().IdlePollCount = 1000;
  PollInput();
  EXPECT_EQ(State().IdlePollCount, 0);

  // A poll that finds a key gives nothing back.
  State().IdlePollCount = 99;
  door_.TypeLocal("k");
  int64_t slept = door_.clock().slept_ms();
  EXPECT_EQ(PollInput(), 'k');
  EXPECT_EQ(door_.clock().slept_ms(), slept);
}

// What the sysop's terminal was last given of the status row.
class StatusRowFront : public platform::ConsoleFront {
 public:
  explicit StatusRowFront(std::string& shown) : shown_(shown) {}
  void Draw(const platform::Screen& screen) override { shown_ = screen.RowText(25); }
  void ReadKeys(platform::KeyQueue&) override {}
  int WakeFd() const override { return -1; }
  void Beep() override {}
  void Restore() override {}

 private:
  std::string& shown_;
};

// The first wait of a key wait sleeps with the status line on the sysop's
// screen, not a second later.
TEST_F(LocalInput, TheStatusLineIsShownBeforeTheFirstSleep) {
  std::string shown;
  door_.console().SetFront(std::make_unique<StatusRowFront>(shown));
  shown.clear();
  const int64_t before = door_.clock().slept_ms();
  PollInput();
  EXPECT_GT(door_.clock().slept_ms(), before);
  EXPECT_NE(shown.find_first_not_of(' '), std::string::npos) << "status row not drawn";
}

TEST_F(LocalInput, WithoutTheStatusLineTheCounterRunsOnAndWraps) {
  WritableConfig().StatusLineOn = false;
  for (int i = 0; i < 1100; ++i) PollInput();
  EXPECT_EQ(State().IdlePollCount, 1100);
  EXPECT_EQ(door_.clock().slept_ms(), 1100 * platform::kIdleWaitMs);
  EXPECT_EQ(door_.ScreenRow(25), "");

  State().IdlePollCount = 32767;
  PollInput();
  EXPECT_EQ(State().IdlePollCount, -32768);
  // A wrapped counter still gives the slice back.
  int64_t slept = door_.clock().slept_ms();
  PollInput();
  EXPECT_EQ(door_.clock().slept_ms(), slept + platform::kIdleWaitMs);
}

TEST_F(LocalInput, StopAndHangUpSignalsEndTheWait) {
  const std::pair<int, const char*> cases[] = {{SIGTERM, "stopped by SIGTERM"},
                                               {SIGHUP, "the local terminal hung up"}};
  for (auto [signal_number, why] : cases) {
    platform::SimulateSignal(signal_number);
    std::string reason;
    EXPECT_EQ(EndingOf([] { PollInput(); }, &reason), Ending::Stop()) << signal_number;
    EXPECT_EQ(reason, why);
    platform::ClearSignalFlags();
  }
}

TEST_F(RemoteInput, AHangUpSignalIsCarrierLoss) {
  platform::SimulateSignal(SIGHUP);
  std::string reason;
  EXPECT_EQ(EndingOf([] { PollInput(); }, &reason), Ending::Stop());
  EXPECT_EQ(reason, "carrier lost");
  platform::ClearSignalFlags();
  EXPECT_EQ(door_.ScreenRow(2), "Dumbass dropped carrier..");
}

int SecondOfDay(const ClockReading& t) { return t.hour * 3600 + t.minute * 60 + t.second; }

// The caller's keys are the session's activity: they renew the inactivity
// limit's reference and F6's time. The sysop's keys renew neither, except in
// a local session, where the keyboard is the caller's, and in a chat, where
// the caller reads them: there they renew the limit's reference alone.
TEST_F(RemoteInput, TheCallersKeysAreTheActivityTheSysopsAreNot) {
  enum class Key { kCaller, kCallersNul, kLocal, kF1 };
  struct Case {
    const char* what;
    bool local_session, in_chat;
    Key key;
    bool renews_limit, renews_shown_time;
  };
  const Case cases[] = {
      {"the caller's key", false, false, Key::kCaller, true, true},
      {"the caller's NUL, which is no key", false, false, Key::kCallersNul, false, false},
      {"the sysop's key", false, false, Key::kLocal, false, false},
      {"the sysop's F1", false, false, Key::kF1, false, false},
      {"the caller's key in a chat", false, true, Key::kCaller, true, true},
      {"the sysop's key in a chat", false, true, Key::kLocal, true, false},
      {"a local session's key", true, false, Key::kLocal, true, true},
      {"a local session's F1", true, false, Key::kF1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WritableConfig().LocalMode = c.local_session;
    State().InChat = c.in_chat;
    NoteActivity();
    State().InactivityWarned = true;
    const int64_t before_ms = State().ActivityMs;
    const int before_time = SecondOfDay(State().ActivityTimeOfDay);
    door_.clock().Advance(90 * 1000);
    switch (c.key) {
      case Key::kCaller: line_.TypeNow("r"); break;
      case Key::kCallersNul: line_.TypeNow(std::string(3, '\0')); break;
      case Key::kLocal: door_.TypeLocal("l"); break;
      case Key::kF1: door_.PressFunctionKey(1); break;
    }
    PollKey();
    EXPECT_EQ(State().ActivityMs, before_ms + (c.renews_limit ? 90 * 1000 : 0));
    EXPECT_EQ(State().InactivityWarned, !c.renews_limit);
    EXPECT_EQ(SecondOfDay(State().ActivityTimeOfDay), before_time + (c.renews_shown_time ? 90 : 0));
  }
  State().InChat = false;
}

std::string Repeated(std::string_view text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

// Input that holds no key: the door reads it and drops it.
class KeylessInput : public RemoteInput {
 protected:
  void SetUp() override {
    RemoteInput::SetUp();
    // A sysop's screen that shows: the key wait comes round each second on
    // the test clock, as it does at once on a line that is always readable.
    door_.console().SetFront(std::make_unique<StatusRowFront>(shown_));
  }

  // Polls as the key wait does until the door ends or `polls` have gone by;
  // before each poll, `feed` may type (it is given the poll's number).
  static void PollWhile(int polls, const std::function<void(int)>& feed) {
    for (int i = 0; i < polls; ++i) {
      feed(i);
      PollKey();
    }
  }

  std::string shown_;
};

// /dev/zero for the caller's line: a minute of NULs, and the carrier counts
// as gone, long before the inactivity limit; the sysop hears why.
TEST_F(KeylessInput, ALineThatReadsNulsWithoutEndLosesItsCarrierAfterAMinute) {
  const int zero = open("/dev/zero", O_RDONLY);
  ASSERT_GE(zero, 0);
  platform::SetInheritedLine(std::make_unique<platform::Line>(zero, line_.door_fd()));
  DoorPortReopen();
  platform::TakeEndNotes();
  const int64_t start = door_.clock().Milliseconds();
  std::string reason;
  EXPECT_EQ(EndingOf([] { PollWhile(100'000, [](int) {}); }, &reason), Ending::Stop());
  EXPECT_EQ(reason, "carrier lost");
  const int64_t lasted = door_.clock().Milliseconds() - start;
  EXPECT_GE(lasted, 60'000);
  EXPECT_LT(lasted, 62'000);
  EXPECT_EQ(platform::TakeEndNotes(),
            "kiv: the caller's line sent a minute of input without a key: no caller\n");
  platform::SetInheritedLine(nullptr);
  close(zero);
}

// Bursts of input that reach no key, one a poll: only a run without a key
// and without a pause longer than two seconds ends the door.
TEST_F(KeylessInput, AKeyOrAPauseEndsARunOfInputWithoutKeys) {
  struct Case {
    const char* what;
    std::string burst;
    bool telnet;
    int key_every;  // polls; 0: never
    int pause_ms;   // after each burst
    bool ends;
  };
  const Case cases[] = {
      {"NULs", std::string(512, '\0'), false, 0, 0, true},
      {"function keys the door drops", "\x1bOP\x1b[15~\x1b[6~", false, 0, 0, true},
      {"NULs, a key now and then", std::string(512, '\0'), false, 30, 0, false},
      {"NULs, pauses between them", std::string(512, '\0'), false, 0, 2'500, false},
      // Last: the telnet layer stays on.
      {"telnet NOPs", Repeated("\xff\xf1", 128), true, 0, 0, true},  // IAC NOP
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.telnet) ActiveLine()->UseTelnet();
    line_.Received();
    const int64_t start = door_.clock().Milliseconds();
    auto feed = [&](int poll) {
      const bool key = c.key_every != 0 && poll % c.key_every == c.key_every - 1;
      line_.TypeNow(c.burst + (key ? "k" : ""));
      door_.clock().Advance(c.pause_ms);
    };
    // Some 90 s of the test clock: each poll waits a second at most.
    const int polls = 90'000 / (1'000 + c.pause_ms);
    const Ending ending = EndingOf([&] { PollWhile(polls, feed); });
    EXPECT_EQ(ending, c.ends ? Ending::Stop() : Ending::None());
    if (c.ends) {
      EXPECT_GE(door_.clock().Milliseconds() - start, 60'000);
      EXPECT_LT(door_.clock().Milliseconds() - start, 62'000);
    }
    State().KeylessSinceMs = -1;
    platform::TakeEndNotes();
  }
}

}  // namespace
}  // namespace kiv::door
