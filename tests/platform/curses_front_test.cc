// The curses front on a pseudo-terminal: the test plays the terminal on the
// master side, typing the bytes an xterm sends and reading what is drawn.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console.h"
#include "tests/support/pty.h"

namespace kiv::platform {
namespace {

class CursesFrontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* term = std::getenv("TERM")) saved_term_ = term;
    setenv("TERM", "xterm", 1);
    ASSERT_TRUE(pty_.OpenSlave());
    OpenFront(kScreenRows);
    if (!front_) GTEST_SKIP() << "no terminfo entry for xterm";
  }
  // A front on the terminal made rows high (ncurses reads the size once).
  void OpenFront(int rows) {
    if (front_) front_->Restore();
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = kScreenColumns;
    ASSERT_EQ(ioctl(pty_.slave(), TIOCSWINSZ, &size), 0);
    front_ = MakeCursesFront(pty_.slave(), pty_.slave());
    Output();
  }
  void TearDown() override {
    if (front_) front_->Restore();
    Output();
    if (saved_term_.empty()) {
      unsetenv("TERM");
    } else {
      setenv("TERM", saved_term_.c_str(), 1);
    }
  }

  void Type(const std::string& bytes) { pty_.Type(bytes); }
  // Everything the front has written to the terminal so far.
  std::string Output() { return pty_.Read(std::string::npos, 0); }
  // The same, once the terminal has been quiet for a while: a pseudo-terminal
  // passes written bytes on to the master side a little later.
  std::string Sent() { return pty_.Read(std::string::npos, 50); }
  std::vector<int> Keys() {
    KeyQueue keys;
    front_->ReadKeys(keys);
    std::vector<int> codes;
    while (keys.Waiting()) codes.push_back(keys.Pop());
    return codes;
  }

  kiv::testing::Pty pty_;
  std::unique_ptr<ConsoleFront> front_;
  std::string saved_term_;
};

TEST_F(CursesFrontTest, DecodesKeysToDosKeyCodes) {
  // F1, F10, Up, Home, End, PgDn, Ins, Del as xterm sends them in keypad mode.
  Type("\x1bOP\x1b[21~\x1bOA\x1bOH\x1bOF\x1b[6~\x1b[2~\x1b[3~");
  EXPECT_EQ(Keys(), (std::vector<int>{0, 59, 0, 68, 0, 72, 0, 71, 0, 79, 0, 81, 0, 82, 0, 83}));
  Type("a\r\x7f\x08");
  EXPECT_EQ(Keys(), (std::vector<int>{'a', 13, 8, 8}));
  Type("\xc3\xa9\xe2\x94\x82\xe2\x82\xac");  // é and │ are in CP437, the euro sign is not
  EXPECT_EQ(Keys(), (std::vector<int>{0x82, 0xB3}));
  Type(std::string(1, '\0'));
  EXPECT_EQ(Keys(), (std::vector<int>{0, 3}));
}

TEST_F(CursesFrontTest, LoneEscapeArrivesAfterAShortDelay) {
  Type("\x1b");
  std::vector<int> keys = Keys();
  for (int i = 0; i < 50 && keys.empty(); ++i) {
    usleep(10000);
    keys = Keys();
  }
  EXPECT_EQ(keys, std::vector<int>{27});
}

TEST_F(CursesFrontTest, DrawsGlyphsAndOnlyChangedRows) {
  Screen screen;
  screen.Write("\x01\xb3\xdb Hello");
  front_->Draw(screen);
  screen.ClearChanged();
  std::string first = Output();
  EXPECT_NE(first.find("\xe2\x98\xba\xe2\x94\x82\xe2\x96\x88 Hello"), std::string::npos);

  screen.GotoXY(1, 20);
  screen.Write("Row20");
  front_->Draw(screen);
  std::string second = Output();
  EXPECT_NE(second.find("Row20"), std::string::npos);
  EXPECT_EQ(second.find("Hello"), std::string::npos);
}

// A clock ticking on a row that is already shown: only the cells that
// changed go out, a short run of unchanged ones between them is written
// again rather than skipped over, and a model with no change sends nothing.
TEST_F(CursesFrontTest, RedrawsSendOnlyTheChangedCells) {
  Screen screen;
  screen.GotoXY(1, 10);
  screen.Write("Time left 59:59");
  front_->Draw(screen);
  screen.ClearChanged();
  Sent();

  screen.GotoXY(15, 10);
  screen.Write("8");
  front_->Draw(screen);
  screen.ClearChanged();
  EXPECT_EQ(Sent(), "\x1b[10;15H8");

  front_->Draw(screen);
  EXPECT_EQ(Sent(), "");

  screen.GotoXY(11, 10);
  screen.Write("49:57");  // the 9 and the colon are unchanged
  front_->Draw(screen);
  EXPECT_EQ(Sent(), "\x1b[10;11H49:57");
}

// On the usual 80x24 the last row shows the model's last, the door's status
// line, and the rows above it the model's rows 2 to 24, the cursor's with them.
TEST_F(CursesFrontTest, AShorterTerminalShowsTheModelsBottomRows) {
  OpenFront(24);
  ASSERT_TRUE(front_);
  Screen screen;
  screen.Write("top row");
  screen.GotoXY(1, 2);
  screen.Write("second row");
  screen.GotoXY(1, 25);
  screen.Write("STATUS");
  screen.GotoXY(1, 24);
  screen.Write("1\\>");
  front_->Draw(screen);
  const std::string drawn = Sent();
  EXPECT_EQ(drawn.find("top row"), std::string::npos);
  EXPECT_NE(drawn.find("\x1b[1;1Hsecond row"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("\x1b[24;1HSTATUS"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("\x1b[23;1H1\\>"), std::string::npos) << drawn;
  EXPECT_TRUE(drawn.ends_with("\x1b[23;4H")) << drawn;  // the cursor after the prompt
}

// A terminal that cannot show the model says why.
TEST_F(CursesFrontTest, AnUnknownTerminalTypeIsNamed) {
  setenv("TERM", "kiv-no-such-terminal", 1);
  std::string trouble;
  EXPECT_EQ(MakeCursesFront(pty_.slave(), pty_.slave(), &trouble), nullptr);
  EXPECT_EQ(trouble, "TERM=kiv-no-such-terminal is unknown");
  unsetenv("TERM");
  EXPECT_EQ(MakeCursesFront(pty_.slave(), pty_.slave(), &trouble), nullptr);
  EXPECT_EQ(trouble, "TERM is not set");
}

TEST_F(CursesFrontTest, RestoreIsIdempotentAndEndsTheFront) {
  EXPECT_GE(front_->WakeFd(), 0);
  EXPECT_NE(front_->WakeFd(), pty_.slave());  // a descriptor of its own
  front_->Restore();
  front_->Restore();
  EXPECT_EQ(front_->WakeFd(), -1);
  Type("x");
  EXPECT_TRUE(Keys().empty());
  EXPECT_EQ(fcntl(pty_.slave(), F_GETFD), 0);  // the caller's descriptor stays open
}

}  // namespace
}  // namespace kiv::platform
