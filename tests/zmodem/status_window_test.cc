#include "zmodem/status_window.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/line.h"
#include "platform/monitor_server.h"
#include "zmodem/transfer_driver.h"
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
  // Screen text of box row n (1..15), 40 characters.
  std::string BoxRow(int n) { return screen().RowText(4 + n).substr(19, 40); }
  // Screen text of inner row n (1..13), 38 characters.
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
  EXPECT_EQ(BoxRow(15), Padded(std::string(11, ' ') + " ESCape to abort", 40));
  // The figures follow the last frame; before any file the time taken is 0.
  const char* labels[] = {" File name.....:", " File size.....:", " File blocks...:",
                          " Block check...:", " Transfer time.: 0:00", " Current BYTE..:",
                          " Current BLOCK.:", " Error count...:", " Last frame....:",
                          " Rate..........:", " Time left.....:"};
  for (int row = 1; row <= 11; ++row) {
    EXPECT_EQ(InnerRow(row), Padded(labels[row - 1], 38)) << row;
  }
  EXPECT_EQ(InnerRow(12), Padded(std::string(12, ' ') + "\x19Last Message\x19", 38));

  // The frame is the outermost row and column on every side, in green.
  for (int column = 20; column <= 59; ++column) {
    EXPECT_EQ(screen().At(column, 5).attr, kFrame);
    EXPECT_EQ(screen().At(column, 19).attr, kFrame);
    EXPECT_EQ(screen().At(column, 17).attr, kFrame) << "band";
  }
  for (int row = 5; row <= 19; ++row) {
    EXPECT_EQ(screen().At(20, row).attr, kFrame);
    EXPECT_EQ(screen().At(59, row).attr, kFrame);
  }
  EXPECT_EQ(screen().At(21, 6).attr, kLabel);
  EXPECT_EQ(screen().At(58, 18).attr, kLabel);

  // What follows is written white on black inside the inner area.
  platform::Window inner{21, 6, 58, 18};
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
  EXPECT_EQ(screen().WhereY(), 13);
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
  EXPECT_EQ(InnerRow(13), Padded(message31, 38));
  StatusMessage("Recovering");
  EXPECT_EQ(InnerRow(13), Padded("Recovering", 38));
  EXPECT_EQ(screen().WhereX(), 1);
  EXPECT_EQ(screen().WhereY(), 13);

  // Control bytes in a message are shown as glyphs, never acted on.
  StatusMessage("Unable to create A\rB\x07");
  EXPECT_EQ(InnerRow(13), Padded("Unable to create A\rB\x07", 38));
  EXPECT_EQ(screen().bells(), 0);
}

TEST_F(StatusWindowTest, NamesTheFrameLastReceived) {
  StatusOpen(kBanner);
  struct Case {
    ZResult result;
    const char* shown;
  } cases[] = {{ZFrame(0), "ZRQINIT   "},  {ZFrame(1), "ZRINIT    "},
               {ZFrame(10), "ZDATA     "}, {ZFrame(14), "ZCHALLENGE"},
               {ZFrame(19), "ZSTDERR   "}, {ZFrame(20), "ZUNKNOWN  "},
               {ZResultCancel, "ZCAN      "}, {ZFrame(10), "ZDATA     "}};
  for (const Case& c : cases) {
    StatusFrame(c.result);
    EXPECT_EQ(Value(9), Padded(c.shown, 21)) << c.result;
  }
  // The subpackets of an upload belong to its ZDATA frame, and a condition
  // is no frame: the row stays.
  for (ZResult other : {ZEndCrcG, ZEndCrcW, ZByte('x'), ZResultError, ZResultTimeout,
                        ZResultNoCarrier}) {
    StatusFrame(other);
    EXPECT_EQ(Value(9), Padded("ZDATA     ", 21)) << other;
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
  EXPECT_FALSE(screen().RowChanged(18));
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

// A download of 96,000 bytes at 9,600 B/s that the receiver confirms four
// times a second.
TEST_F(StatusWindowTest, ShowsTheTimeTakenTheRateAndTheTimeLeft) {
  StatusOpen(kBanner);
  StatusActivity("download");
  StatusFileName("BIG.BIN");
  StatusFileSize(96000);
  clock_.Advance(3000);  // the caller's program starting is none of the file's time
  StatusPosition(0);     // the receiver's ZRPOS
  auto confirm = [this](uint32_t from, int quarters) {
    for (int i = 1; i <= quarters; ++i) {
      clock_.Advance(250);
      StatusPosition(from + 2400 * static_cast<uint32_t>(i));
      StatusRefresh();
    }
  };
  confirm(0, 3);
  EXPECT_EQ(Value(5), Padded("0:00", 21));
  EXPECT_EQ(Value(10), Padded("", 21)) << "no rate within the first second";
  EXPECT_EQ(Value(11), Padded("", 21));
  EXPECT_EQ(platform::MonitorActivity(), "download BIG.BIN 7%");

  confirm(7200, 17);
  EXPECT_EQ(Value(5), Padded("0:05", 21));
  EXPECT_EQ(Value(6), Padded("48000", 21));
  EXPECT_EQ(Value(10), Padded("9600 cps", 21));
  EXPECT_EQ(Value(11), Padded("0:05", 21));
  EXPECT_EQ(platform::MonitorActivity(), "download BIG.BIN 50% 9600 cps 0:05 left");

  confirm(48000, 20);
  EXPECT_EQ(StatusFileEnded(), 9600u);
  EXPECT_EQ(Value(5), Padded("0:10", 21));
  EXPECT_EQ(Value(10), Padded("9600 cps", 21));
  EXPECT_EQ(Value(11), Padded("0:00", 21));
  clock_.Advance(2000);  // ZFIN and "OO": the file's figures stay
  StatusRefresh();
  EXPECT_EQ(Value(5), Padded("0:10", 21));

  // The next file starts afresh; from an hour on the time shows hours.
  StatusFileName("HUGE.BIN");
  StatusFileSize(40'000'000);
  EXPECT_EQ(Value(10), Padded("", 21));
  StatusPosition(0);
  confirm(0, 20);
  EXPECT_EQ(Value(11), Padded("1:09:22", 21));  // 39,952,000 bytes at 9,600 B/s, rounded up
  EXPECT_EQ(platform::MonitorActivity(), "download HUGE.BIN 0% 9600 cps 1:09:22 left");
}

TEST_F(StatusWindowTest, TheClosingRateIsTheFilesAverageWithoutACap) {
  StatusOpen(kBanner);
  StatusFileSize(4'000'000);
  StatusPosition(0);
  clock_.Advance(2000);
  StatusPosition(4'000'000);
  EXPECT_EQ(StatusFileEnded(), 2'000'000u);
  StatusCps(2'000'000);
  EXPECT_EQ(InnerRow(13), Padded("2000000 cps", 38));
  StatusCps(7);
  EXPECT_EQ(InnerRow(13), Padded("   7 cps", 38));
}

// A front that notes the time taken as each draw shows it, and when.
class RecordingFront : public CountingFront {
 public:
  RecordingFront(int* draws, platform::Clock& clock) : CountingFront(draws), clock_(clock) {}
  void Draw(const platform::Screen& screen) override {
    CountingFront::Draw(screen);
    const std::string value = screen.RowText(10).substr(37);
    drawn.push_back({clock_.Milliseconds(), value.substr(0, value.find(' '))});
  }
  struct Shown {
    int64_t ms;
    std::string time_taken;
  };
  std::vector<Shown> drawn;

 private:
  platform::Clock& clock_;
};

// The engine waits (here a pause of the driver, as after ZEOF) while the
// receiver is quiet: nothing calls the window, yet its figures move on.
TEST_F(StatusWindowTest, KeepsItsFiguresCurrentWhileTheTransferWaits) {
  auto front = std::make_unique<RecordingFront>(&draws_, clock_);
  RecordingFront& recorded = *front;
  console_.SetFront(std::move(front));
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  auto line = std::make_unique<platform::Line>(fds[0], fds[0]);
  platform::ServePort(1, line.get());
  ASSERT_TRUE(TransferPortOpen(1));

  StatusOpen(kBanner);
  StatusFileSize(96000);
  const int64_t start = clock_.Milliseconds();
  StatusPosition(0);
  recorded.drawn.clear();
  TransferPause(3000);
  TransferPortClose();
  platform::ClearPortTable();
  line.reset();
  close(fds[0]);
  close(fds[1]);

  std::vector<std::string> seen;
  for (const RecordingFront::Shown& shown : recorded.drawn) {
    // What each draw shows was true less than half a second before.
    const int64_t at = shown.ms - start;
    const std::string now = "0:0" + std::to_string(at / 1000);
    const std::string before = "0:0" + std::to_string(std::max<int64_t>(at - 500, 0) / 1000);
    EXPECT_TRUE(shown.time_taken == now || shown.time_taken == before)
        << shown.time_taken << " at " << at << " ms";
    if (seen.empty() || seen.back() != shown.time_taken) seen.push_back(shown.time_taken);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"0:00", "0:01", "0:02", "0:03"}));
}

}  // namespace
}  // namespace kiv::zmodem
