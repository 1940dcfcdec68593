#include "zmodem/status_window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/monitor_server.h"
#include "zmodem/transfer_services.h"

namespace kiv::zmodem {
namespace {

using platform::Cell;
using platform::MakeAttribute;

const std::string kBanner = "KWR [Zmodem] 2.1\xE1";
constexpr uint8_t kFrame = MakeAttribute(0, 2);
constexpr uint8_t kLabel = MakeAttribute(7, 0);
constexpr uint8_t kValue = MakeAttribute(15, 0);

// A front that only counts how often the console pushes the model to it.
class CountingFront : public platform::ConsoleFront {
 public:
  explicit CountingFront(int* draws) : draws_(draws) {}
  void Draw(const platform::Screen&) override { ++*draws_; }
  void ReadKeys(platform::KeyQueue&) override {}
  int WakeFd() const override { return -1; }
  void Beep() override {}
  void Restore() override {}

 private:
  int* draws_;
};

class StatusWindowTest : public ::testing::Test {
 protected:
  StatusWindowTest() : console_(std::make_unique<CountingFront>(&draws_)) {
    UseTransferServices(&console_, &clock_);
  }
  ~StatusWindowTest() override {
    StatusClose();
    UseTransferServices(nullptr, nullptr);
  }

  platform::Screen& screen() { return console_.screen(); }
  // Screen text of box row n (1..13), 40 characters.
  std::string BoxRow(int n) { return screen().RowText(4 + n).substr(19, 40); }
  // Screen text of inner row n (1..11), 38 characters.
  std::string InnerRow(int n) { return screen().RowText(5 + n).substr(20, 38); }
  // The value field of inner row n: inner columns 18..38.
  std::string Value(int n) { return InnerRow(n).substr(17); }
  static std::string Padded(const std::string& text, size_t width) {
    return text + std::string(width - text.size(), ' ');
  }

  int draws_ = 0;
  platform::TestClock clock_{{1995, 3, 7}, {10, 0, 0, 0}};
  platform::Console console_;
};

TEST_F(StatusWindowTest, DrawsTheBoxItsLabelsAndTheBand) {
  StatusOpen(kBanner);
  // A 17-character title starts at box column 11, on the green top frame row.
  EXPECT_EQ(BoxRow(1), Padded(std::string(10, ' ') + kBanner, 40));
  EXPECT_EQ(BoxRow(13), Padded(std::string(11, ' ') + " ESCape to abort", 40));
  const char* labels[] = {" File name.....:", " File size.....:", " File blocks...:",
                          " Block check...:", " Transfer time.:", " Current BYTE..:",
                          " Current BLOCK.:", " Error count...:", " Last frame....:"};
  for (int row = 1; row <= 9; ++row) EXPECT_EQ(InnerRow(row), Padded(labels[row - 1], 38)) << row;
  EXPECT_EQ(InnerRow(10), Padded(std::string(12, ' ') + "\x19Last Message\x19", 38));

  // The frame is the outermost row and column on every side, in green.
  for (int column = 20; column <= 59; ++column) {
    EXPECT_EQ(screen().At(column, 5).attr, kFrame);
    EXPECT_EQ(screen().At(column, 17).attr, kFrame);
    EXPECT_EQ(screen().At(column, 15).attr, kFrame) << "band";
  }
  for (int row = 5; row <= 17; ++row) {
    EXPECT_EQ(screen().At(20, row).attr, kFrame);
    EXPECT_EQ(screen().At(59, row).attr, kFrame);
  }
  EXPECT_EQ(screen().At(21, 6).attr, kLabel);
  EXPECT_EQ(screen().At(58, 16).attr, kLabel);

  // What follows is written white on black inside the inner area.
  platform::Window inner{21, 6, 58, 16};
  EXPECT_EQ(screen().window(), inner);
  EXPECT_EQ(screen().attribute(), kValue);
  StatusErrors(7);
  EXPECT_EQ(screen().At(38, 13), (Cell{'7', kValue}));
}

TEST_F(StatusWindowTest, CutsALongTitleTo38Characters) {
  std::string title(45, 'T');
  title[37] = 'E';
  StatusOpen(title);
  // (40 - 38 - 2) div 2 + 1: a title of 38 starts at the box's first column.
  EXPECT_EQ(BoxRow(1), title.substr(0, 38) + "  ");
}

TEST_F(StatusWindowTest, CloseRestoresCellsCursorAttributeAndWindow) {
  // A busy screen: every cell its own character and attribute.
  for (int row = 1; row <= platform::kScreenRows; ++row) {
    std::vector<Cell> cells;
    for (int column = 1; column <= platform::kScreenColumns; ++column)
      cells.push_back(
          Cell{static_cast<uint8_t>(row * 7 + column), static_cast<uint8_t>(row + column)});
    screen().WriteRect(1, row, platform::kScreenColumns, row, cells);
  }
  screen().SetWindow(5, 3, 70, 22);
  screen().GotoXY(7, 9);
  screen().SetAttribute(MakeAttribute(14, 1, true));
  std::vector<Cell> before =
      screen().ReadRect(1, 1, platform::kScreenColumns, platform::kScreenRows);

  StatusOpen(kBanner);
  StatusFileName("REPORT.TXT");
  StatusFileSize(50000);
  StatusBlockCheck(true);
  StatusEstimate(50000, 2400);
  StatusPosition(4096);
  StatusErrors(3);
  StatusFrame(ZFrame(kZDATA));
  StatusMessage("Sending data");
  StatusClose();

  EXPECT_EQ(screen().ReadRect(1, 1, platform::kScreenColumns, platform::kScreenRows), before);
  EXPECT_EQ(screen().window(), (platform::Window{5, 3, 70, 22}));
  EXPECT_EQ(screen().WhereX(), 7);
  EXPECT_EQ(screen().WhereY(), 9);
  EXPECT_EQ(screen().attribute(), MakeAttribute(14, 1, true));

  // Closed, the window draws nothing.
  StatusMessage("late");
  StatusPosition(1);
  EXPECT_EQ(screen().ReadRect(1, 1, platform::kScreenColumns, platform::kScreenRows), before);
}

TEST_F(StatusWindowTest, ShowsNumbersInDecimalWithRoundedUpBlocks) {
  StatusOpen(kBanner);
  struct Case {
    int32_t bytes;
    const char* shown;
    const char* blocks;
  } cases[] = {{128, "128", "1"}, {129, "129", "2"}, {0, "0", "0"}, {1048576, "1048576", "8192"}};
  for (const Case& c : cases) {
    StatusFileSize(c.bytes);
    StatusPosition(c.bytes);
    EXPECT_EQ(Value(2), Padded(c.shown, 21)) << c.bytes;
    EXPECT_EQ(Value(3), Padded(c.blocks, 21)) << c.bytes;
    EXPECT_EQ(Value(6), Padded(c.shown, 21)) << c.bytes;
    EXPECT_EQ(Value(7), Padded(c.blocks, 21)) << c.bytes;
  }
  StatusErrors(65535);
  EXPECT_EQ(Value(8), Padded("65535", 21));
  StatusBlockCheck(false);
  EXPECT_EQ(Value(4), Padded("CRC16", 21));
  StatusBlockCheck(true);
  EXPECT_EQ(Value(4), Padded("CRC32", 21));
  // The cursor waits at the start of the message row.
  EXPECT_EQ(screen().WhereX(), 1);
  EXPECT_EQ(screen().WhereY(), 11);
}

TEST_F(StatusWindowTest, EstimatesMinutesAtTenBitsPerByte) {
  StatusOpen(kBanner);
  struct Case {
    int32_t size, speed;
    const char* shown;
  } cases[] = {{50000, 2400, "3.47min."},
               {1000000, 300, "555.56min."},
               {0, 2400, "0min."},
               {50000, 0, "0min."},  // no speed, no estimate
               {60000, 14400, "0.69min."}};
  for (const Case& c : cases) {
    StatusEstimate(c.size, c.speed);
    EXPECT_EQ(Value(5), Padded(c.shown, 21)) << c.size << " at " << c.speed;
  }
}

TEST_F(StatusWindowTest, ShorterTextsClearTheRestOfTheirRow) {
  StatusOpen(kBanner);
  StatusFileName("ABCDEFGHIJKLMNOPQRST");  // 20 characters: the first 14 show
  EXPECT_EQ(Value(1), Padded("ABCDEFGHIJKLMN", 21));
  StatusFileName("A.B");
  EXPECT_EQ(Value(1), Padded("A.B", 21));
  EXPECT_EQ(screen().At(41, 6), (Cell{' ', kValue}));

  std::string message31(31, 'm');
  StatusMessage(message31 + "XY");
  EXPECT_EQ(InnerRow(11), Padded(message31, 38));
  StatusMessage("Recovering");
  EXPECT_EQ(InnerRow(11), Padded("Recovering", 38));
  EXPECT_EQ(screen().WhereX(), 1);
  EXPECT_EQ(screen().WhereY(), 11);

  // Control bytes in a message are shown as glyphs, never acted on.
  StatusMessage("Unable to create A\rB\x07");
  EXPECT_EQ(InnerRow(11), Padded("Unable to create A\rB\x07", 38));
  EXPECT_EQ(screen().bells(), 0);
}

TEST_F(StatusWindowTest, NamesFramesAndKeepsTheRowForConditions) {
  StatusOpen(kBanner);
  struct Case {
    ZResult result;
    const char* shown;
  } cases[] = {{ZFrame(0), "ZRQINIT   "},  {ZFrame(1), "ZRINIT    "},
               {ZFrame(10), "ZDATA     "}, {ZFrame(14), "ZCHALLENGE"},
               {ZFrame(19), "ZSTDERR   "}, {ZFrame(20), "ZUNKNOWN  "},
               {ZEndCrcW, "ZUNKNOWN  "},   {ZResultCancel, "ZCAN      "},
               {ZFrame(9), "ZRPOS     "}};
  for (const Case& c : cases) {
    StatusFrame(c.result);
    EXPECT_EQ(Value(9), Padded(c.shown, 21)) << c.result;
  }
  for (ZResult condition : {ZResultError, ZResultTimeout, ZResultNoCarrier}) {
    StatusFrame(condition);
    EXPECT_EQ(Value(9), Padded("ZRPOS     ", 21)) << condition;
  }
}

TEST_F(StatusWindowTest, UnchangedValuesTouchNothing) {
  StatusOpen(kBanner);
  StatusPosition(1024);
  StatusMessage("Sending data");
  StatusFrame(ZFrame(kZDATA));
  screen().ClearChanged();
  for (int i = 0; i < 1000; ++i) {
    StatusPosition(1024);
    StatusMessage("Sending data");
    StatusFrame(ZFrame(kZDATA));
    StatusFrame(ZResultTimeout);
  }
  EXPECT_FALSE(screen().AnyChanged());
  StatusPosition(2048);
  EXPECT_TRUE(screen().RowChanged(11));  // inner row 6
  EXPECT_FALSE(screen().RowChanged(16));
}

TEST_F(StatusWindowTest, DrawsTheConsoleAFewTimesASecond) {
  StatusOpen(kBanner);
  int after_open = draws_;
  EXPECT_GE(after_open, 1);
  for (int32_t position = 0; position < 100000; position += 1024) StatusPosition(position);
  EXPECT_EQ(draws_, after_open) << "no time passed, nothing drawn";

  clock_.Advance(199);
  StatusPosition(1);
  EXPECT_EQ(draws_, after_open);
  clock_.Advance(1);
  StatusPosition(2);
  EXPECT_EQ(draws_, after_open + 1);

  // A change made just after a draw is drawn by the refresh of a waiting transfer.
  StatusMessage("Waiting");
  StatusRefresh();
  EXPECT_EQ(draws_, after_open + 1);
  clock_.Advance(200);
  StatusRefresh();
  EXPECT_EQ(draws_, after_open + 2);
  clock_.Advance(200);
  StatusRefresh();
  EXPECT_EQ(draws_, after_open + 2) << "nothing pending";

  StatusClose();
  EXPECT_EQ(draws_, after_open + 3);
}

// What a monitor's status query is told: the direction, the file, and the
// percentage once the size is known, each file from its own start.
TEST_F(StatusWindowTest, TellsTheMonitorTheFileAndItsProgress) {
  StatusOpen(kBanner);
  StatusActivity("download");
  EXPECT_EQ(platform::MonitorActivity(), "download");
  StatusFileName("FOO.ZIP");
  EXPECT_EQ(platform::MonitorActivity(), "download FOO.ZIP");
  StatusFileSize(200);
  StatusPosition(84);
  EXPECT_EQ(platform::MonitorActivity(), "download FOO.ZIP 42%");
  StatusPosition(200);
  EXPECT_EQ(platform::MonitorActivity(), "download FOO.ZIP 100%");

  StatusFileName("BAR.TXT");
  StatusFileSize(0);  // a sender that names no size
  StatusPosition(5000);
  EXPECT_EQ(platform::MonitorActivity(), "download BAR.TXT");
  StatusClose();
  EXPECT_EQ(platform::MonitorActivity(), "");
}

}  // namespace
}  // namespace kiv::zmodem
