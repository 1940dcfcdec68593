// The status window draws on the console's screen model. StatusOpen copies
// the 40x15 cells under the box, the text window, the cursor and the
// attribute; StatusClose puts all of them back. While open, the text window
// is the box's inner area (38x13) and the attribute white on black.
//
// Each value row remembers the text it shows, so an operation whose text is
// unchanged returns at once. Texts are written straight into the cells, not
// through the screen's Write: no byte of a file name or message can act as a
// control character, and nothing can wrap or scroll the window.
//
// The figures come from a TransferMeter fed by StatusPosition on the
// transfer clock's monotonic count: the time the file's data has taken, the
// rate of the last seconds and the time left, on the window and in the
// monitor's activity text alike.
#include "zmodem/status_window.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/monitor_server.h"
#include "platform/screen.h"
#include "zmodem/transfer_driver.h"
#include "zmodem/transfer_meter.h"
#include "zmodem/transfer_services.h"

namespace kiv::zmodem {

namespace {

using platform::Cell;
using platform::MakeAttribute;

// Screen coordinates of the box and of its inner area.
constexpr int kBoxLeft = 20, kBoxTop = 5, kBoxRight = 59, kBoxBottom = 19;
constexpr int kBoxWidth = kBoxRight - kBoxLeft + 1;
constexpr int kInnerLeft = 21, kInnerTop = 6, kInnerRight = 58, kInnerBottom = 18;

constexpr uint8_t kFrameAttr = MakeAttribute(0, 2);   // black on green
constexpr uint8_t kLabelAttr = MakeAttribute(7, 0);   // light grey on black
constexpr uint8_t kValueAttr = MakeAttribute(15, 0);  // white on black

// Inner rows and columns.
enum InnerRow {
  kNameRow = 1,
  kSizeRow,
  kFileBlocksRow,
  kBlockCheckRow,
  kTimeRow,
  kPositionRow,
  kBlockRow,
  kErrorsRow,
  kFrameRow,
  kRateRow,
  kTimeLeftRow,
  kBandRow,
  kMessageRow,
};
constexpr int kValueColumn = 18;
constexpr int kBandColumn = 13;
constexpr size_t kMaxTitle = kBoxWidth - 2;
constexpr size_t kMaxFileName = 14;
constexpr size_t kMaxMessage = 31;

constexpr const char* kLabels[] = {
    " File name.....:", " File size.....:", " File blocks...:",
    " Block check...:", " Transfer time.:", " Current BYTE..:",
    " Current BLOCK.:", " Error count...:", " Last frame....:", " Rate..........:",
    " Time left.....:",
};
constexpr std::string_view kBandCaption = "\x19Last Message\x19";
constexpr std::string_view kAbortHint = " ESCape to abort";

// Frame names by frame type 0..19; every other type shows kUnknownFrame.
constexpr const char* kFrameNames[] = {
    "ZRQINIT   ", "ZRINIT    ", "ZSINIT    ", "ZACK      ", "ZFILE     ",
    "ZSKIP     ", "ZNAK      ", "ZABORT    ", "ZFIN      ", "ZRPOS     ",
    "ZDATA     ", "ZEOF      ", "ZFERR     ", "ZCRC      ", "ZCHALLENGE",
    "ZCOMPL    ", "ZCAN      ", "ZFREECNT  ", "ZCOMMAND  ", "ZSTDERR   ",
};
constexpr const char* kUnknownFrame = "ZUNKNOWN  ";
constexpr int kFrameNameCount = static_cast<int>(std::size(kFrameNames));

// At most five console draws a second while values change.
constexpr int64_t kDrawIntervalMs = 200;
// The figures are worked out again four times a second.
constexpr int64_t kFiguresIntervalMs = 250;

struct SavedScreen {
  platform::Window window;
  int cursor_column = 1, cursor_row = 1;
  uint8_t attribute = 0;
  std::vector<Cell> cells;
};

struct StatusState {
  bool open = false;
  SavedScreen saved;
  std::array<std::string, kMessageRow + 1> shown;  // by inner row
  std::vector<Cell> row_cells;                     // reused for every row write
  int64_t last_draw_ms = 0;
  bool draw_pending = false;
  TransferMeter meter;
  int64_t figures_ms = 0;  // when the figures were last worked out
  // The monitor's activity text is made again only when one of these changes.
  std::string verb;
  std::string file_name;
  uint32_t file_size = 0;
  int percent = -1;
  std::string figures;  // " 960 cps 0:07 left", as the window shows them
};

StatusState& State() {
  static StatusState state;
  return state;
}

platform::Screen& Screen() { return TransferConsole().screen(); }

// "download FOO.ZIP 42% 960 cps 0:07 left": the percentage once the file's
// size is known, the figures once they are.
void TellMonitor() {
  const StatusState& state = State();
  std::string text = state.verb;
  if (!state.file_name.empty()) text += " " + state.file_name;
  if (state.percent >= 0) text += " " + std::to_string(state.percent) + "%";
  text += state.figures;
  platform::SetMonitorActivity(std::move(text));
}

void TrackPosition(uint32_t position) {
  StatusState& state = State();
  if (state.file_size == 0) return;
  int percent =
      static_cast<int>(std::min<uint64_t>(uint64_t{position} * 100 / state.file_size, 100));
  if (percent == state.percent) return;
  state.percent = percent;
  TellMonitor();
}

void DrawNow() {
  StatusState& state = State();
  TransferConsole().Draw();
  state.last_draw_ms = TransferClock().Milliseconds();
  state.draw_pending = false;
}

void DrawSoon() {
  StatusState& state = State();
  state.draw_pending = true;
  if (TransferClock().Milliseconds() - state.last_draw_ms >= kDrawIntervalMs) DrawNow();
}

// Writes text as cells from screen column `left` of screen row `row`, clipped
// at `right`, then blanks for `clear` further cells up to `right`.
void PutCells(int left, int row, int right, std::string_view text, uint8_t attr, size_t clear = 0) {
  size_t room = static_cast<size_t>(std::max(right - left + 1, 0));
  size_t shown = std::min(text.size(), room);
  size_t total = std::min(std::max(shown, clear), room);
  if (total == 0) return;
  std::vector<Cell>& cells = State().row_cells;
  cells.assign(total, Cell{' ', attr});
  for (size_t i = 0; i < shown; ++i) cells[i].ch = static_cast<uint8_t>(text[i]);
  int last = left + static_cast<int>(total) - 1;
  Screen().WriteRect(left, row, last, row, cells);
}

// Every row operation leaves the cursor at the start of the message row.
void ParkCursor() { Screen().GotoXY(1, kMessageRow); }

// Shows text on an inner row from an inner column, clearing what is left of
// a longer text shown before; nothing at all when the text is unchanged.
void ShowOnRow(int row, int column, std::string_view text) {
  StatusState& state = State();
  if (!state.open) return;
  std::string& shown = state.shown[row];
  if (shown == text) {
    ParkCursor();
    return;
  }
  PutCells(kInnerLeft + column - 1, kInnerTop + row - 1, kInnerRight, text, kValueAttr,
           shown.size());
  shown.assign(text);
  ParkCursor();
  DrawSoon();
}

void ShowValue(int row, std::string_view text) { ShowOnRow(row, kValueColumn, text); }

// Decimal text of a number in a caller's buffer, without allocating.
template <typename Number>
std::string_view Decimal(Number value, std::array<char, 24>& buffer) {
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string_view(buffer.data(), static_cast<size_t>(result.ptr - buffer.data()));
}

// "m:ss", or "h:mm:ss" from an hour on.
std::string Duration(int64_t seconds) {
  const int64_t hours = seconds / 3600, minutes = seconds / 60 % 60, rest = seconds % 60;
  std::string text = hours > 0 ? std::to_string(hours) + ":" : "";
  const std::string m = std::to_string(minutes);
  text += hours > 0 && minutes < 10 ? "0" + m : m;
  return text + (rest < 10 ? ":0" : ":") + std::to_string(rest);
}

// The time taken, the rate and the time left, on the window and for the
// monitor. The time taken counts whole seconds; the time left rounds up, so
// that "0:00" shows only once the estimate has run out. A stopped file
// shows its average rate.
void ShowFigures(int64_t now) {
  StatusState& state = State();
  state.figures_ms = now;
  const TransferMeter& meter = state.meter;
  ShowValue(kTimeRow, Duration(meter.ElapsedMs(now) / 1000));
  const std::optional<uint64_t> rate =
      meter.stopped() ? std::optional<uint64_t>(meter.AverageRate(now)) : meter.Rate(now);
  const std::string rate_text = rate ? std::to_string(*rate) + " cps" : "";
  std::optional<int64_t> left;
  if (state.file_size > 0) left = meter.MsLeft(now, state.file_size);
  const std::string left_text = left ? Duration((*left + 999) / 1000) : "";
  ShowValue(kRateRow, rate_text);
  ShowValue(kTimeLeftRow, left_text);

  std::string figures;
  if (!rate_text.empty()) figures += " " + rate_text;
  if (!left_text.empty()) figures += " " + left_text + " left";
  if (figures != state.figures) {
    state.figures = std::move(figures);
    TellMonitor();
  }
}

// 128-byte blocks, rounded up.
uint32_t Blocks(uint32_t bytes) { return bytes / 128 + (bytes % 128 != 0 ? 1 : 0); }

void ShowBytesAndBlocks(int bytes_row, int blocks_row, uint32_t bytes) {
  std::array<char, 24> buffer;
  ShowValue(bytes_row, Decimal(bytes, buffer));
  ShowValue(blocks_row, Decimal(Blocks(bytes), buffer));
}

// Writes one line of the box's frame text, centred as the box centres it.
void PutFrameText(int box_row, std::string_view text) {
  int column = (kBoxWidth - static_cast<int>(text.size()) - 2) / 2 + 1;
  PutCells(kBoxLeft + column - 1, kBoxTop + box_row - 1, kBoxRight, text, kFrameAttr);
}

void SaveScreen(SavedScreen& saved) {
  platform::Screen& screen = Screen();
  saved.window = screen.window();
  saved.cursor_column = screen.cursor_column();
  saved.cursor_row = screen.cursor_row();
  saved.attribute = screen.attribute();
  saved.cells = screen.ReadRect(kBoxLeft, kBoxTop, kBoxRight, kBoxBottom);
}

void RestoreScreen(SavedScreen& saved) {
  platform::Screen& screen = Screen();
  const platform::Window& w = saved.window;
  screen.SetWindow(w.left, w.top, w.right, w.bottom);
  screen.SetAttribute(saved.attribute);
  screen.GotoXY(saved.cursor_column - w.left + 1, saved.cursor_row - w.top + 1);
  screen.WriteRect(kBoxLeft, kBoxTop, kBoxRight, kBoxBottom, saved.cells);
  std::vector<Cell>().swap(saved.cells);  // the copy's memory goes back
}

void DrawBox(std::string_view title) {
  platform::Screen& screen = Screen();
  screen.SetWindow(kBoxLeft, kBoxTop, kBoxRight, kBoxBottom);
  screen.SetAttribute(kFrameAttr);
  screen.ClearWindow();
  PutFrameText(1, title.substr(0, kMaxTitle));
  PutFrameText(kBoxBottom - kBoxTop + 1, kAbortHint);

  screen.SetWindow(kInnerLeft, kInnerTop, kInnerRight, kInnerBottom);
  screen.SetAttribute(kLabelAttr);
  screen.ClearWindow();
  int row = kInnerTop + kNameRow - 1;
  for (const char* label : kLabels) PutCells(kInnerLeft, row++, kInnerRight, label, kLabelAttr);

  screen.SetAttribute(kFrameAttr);
  screen.GotoXY(1, kBandRow);
  screen.ClearToEndOfRow();
  PutCells(kInnerLeft + kBandColumn - 1, kInnerTop + kBandRow - 1, kInnerRight, kBandCaption,
           kFrameAttr);
  screen.SetAttribute(kValueAttr);
}

}  // namespace

void StatusOpen(const std::string& title) {
  StatusState& state = State();
  if (state.open) StatusClose();
  SaveScreen(state.saved);
  DrawBox(title);
  for (std::string& text : state.shown) text.clear();
  state.open = true;
  state.verb = "transfer";
  state.file_name.clear();
  state.file_size = 0;
  state.percent = -1;
  state.meter = {};
  state.figures.clear();
  TellMonitor();
  ShowFigures(TransferClock().Milliseconds());
  ParkCursor();
  TransferTickWith(StatusRefresh);
  DrawNow();
}

void StatusClose() {
  StatusState& state = State();
  if (!state.open) return;
  TransferTickWith(nullptr);
  RestoreScreen(state.saved);
  state.open = false;
  platform::SetMonitorActivity({});
  DrawNow();
}

void StatusActivity(std::string_view verb) {
  StatusState& state = State();
  if (!state.open) return;
  state.verb = verb;
  TellMonitor();
}

void StatusFileName(const std::string& name) {
  StatusState& state = State();
  if (state.open && name != state.file_name) {
    state.file_name = name;
    state.percent = -1;
    TellMonitor();
  }
  ShowValue(kNameRow, std::string_view(name).substr(0, kMaxFileName));
}

// The window sees every file's start and every move of its position, which
// is what the driver's watch for a transfer that makes no progress needs.
void StatusFileSize(uint32_t size) {
  TransferNextFile();
  StatusState& state = State();
  state.file_size = size;
  state.percent = -1;
  state.meter = {};
  ShowBytesAndBlocks(kSizeRow, kFileBlocksRow, size);
  if (state.open) ShowFigures(TransferClock().Milliseconds());
}

void StatusBlockCheck(bool crc32) { ShowValue(kBlockCheckRow, crc32 ? "CRC32" : "CRC16"); }

void StatusPosition(uint32_t position) { StatusPosition(position, TransferClock().Milliseconds()); }

void StatusPosition(uint32_t position, int64_t at_ms) {
  TransferProgress(position);
  StatusState& state = State();
  if (!state.open) return;
  const bool starts = !state.meter.started();
  state.meter.Confirmed(at_ms, position);
  TrackPosition(position);
  ShowBytesAndBlocks(kPositionRow, kBlockRow, position);
  if (starts) ShowFigures(TransferClock().Milliseconds());
}

void StatusSent(uint32_t position) { TransferProgress(position); }

uint64_t StatusFileEnded() {
  StatusState& state = State();
  const int64_t now = TransferClock().Milliseconds();
  state.meter.Stop(now);
  if (state.open) ShowFigures(now);
  return state.meter.AverageRate(now);
}

uint64_t StatusRate() {
  const TransferMeter& meter = State().meter;
  const int64_t now = TransferClock().Milliseconds();
  return meter.Rate(now).value_or(meter.AverageRate(now));
}

void StatusErrors(uint16_t count) {
  std::array<char, 24> buffer;
  ShowValue(kErrorsRow, Decimal(count, buffer));
}

void StatusFrame(ZResult result) {
  switch (result.got) {
    case Got::kCancel:
      ShowValue(kFrameRow, kFrameNames[kZCAN]);
      return;
    case Got::kFrame:
      ShowValue(kFrameRow,
                result.value < kFrameNameCount ? kFrameNames[result.value] : kUnknownFrame);
      return;
    case Got::kByte:
    case Got::kSubpacketEnd:
    case Got::kError:
    case Got::kTimeout:
    case Got::kNoCarrier:
      return;
  }
}

void StatusMessage(const std::string& text) {
  ShowOnRow(kMessageRow, 1, std::string_view(text).substr(0, kMaxMessage));
}

void StatusCps(uint64_t cps) {
  std::array<char, 24> buffer;
  std::string text(Decimal(cps, buffer));
  if (text.size() < 4) text.insert(0, 4 - text.size(), ' ');
  StatusMessage(text + " cps");
}

void StatusPortFailure(int16_t port, int32_t speed) {
  StatusState& state = State();
  if (!state.open) return;
  Screen().SetAttribute(kValueAttr);
  Screen().ClearWindow();
  for (std::string& text : state.shown) text.clear();
  const std::string lines[] = {"Unable to open:", "Port: " + std::to_string(port),
                               "Baud: " + std::to_string(speed)};
  int row = kInnerTop;
  for (const std::string& line : lines) PutCells(kInnerLeft, row++, kInnerRight, line, kValueAttr);
  Screen().GotoXY(1, static_cast<int>(std::size(lines)) + 1);
  DrawNow();
}

void StatusRefresh() {
  StatusState& state = State();
  if (!state.open) return;
  const int64_t now = TransferClock().Milliseconds();
  if (now - state.figures_ms >= kFiguresIntervalMs) ShowFigures(now);
  if (state.draw_pending && now - state.last_draw_ms >= kDrawIntervalMs) DrawNow();
}

}  // namespace kiv::zmodem
