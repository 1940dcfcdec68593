// The screen model keeps the 2000 cells in one row-major array, the text
// window and the cursor in screen coordinates, and one "changed" flag per row.
// Every operation that touches a cell marks its row, so that a front redraws
// only those rows. The cursor always lies inside the window: SetWindow puts it
// at the top left, GotoXY refuses targets outside, and writing wraps and
// scrolls before the cursor could leave.
#include "platform/screen.h"

#include <algorithm>
#include <cstddef>

namespace kiv::platform {

namespace {

constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;
constexpr uint8_t kBS = 0x08;
constexpr uint8_t kBEL = 0x07;

// A rectangle clipped to the screen; empty when nothing of it is on screen.
struct Rect {
  int left, top, right, bottom;
  bool empty() const { return left > right || top > bottom; }
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

Rect ClipToScreen(int left, int top, int right, int bottom) {
  return Rect{std::max(left, 1), std::max(top, 1), std::min(right, kScreenColumns),
              std::min(bottom, kScreenRows)};
}

}  // namespace

Screen::Screen() { MarkAllChanged(); }

void Screen::SetWindow(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > kScreenColumns || bottom > kScreenRows || left > right ||
      top > bottom) {
    return;
  }
  window_ = Window{left, top, right, bottom};
  cursor_x_ = left;
  cursor_y_ = top;
}

void Screen::GotoXY(int x, int y) {
  int column = window_.left + x - 1;
  int row = window_.top + y - 1;
  if (x < 1 || y < 1 || column > window_.right || row > window_.bottom) return;
  cursor_x_ = column;
  cursor_y_ = row;
}

void Screen::Write(std::string_view text) {
  for (char c : text) {
    uint8_t byte = static_cast<uint8_t>(c);
    switch (byte) {
      case kCR:
        cursor_x_ = window_.left;
        break;
      case kLF:
        LineFeed();
        break;
      case kBS:
        if (cursor_x_ > window_.left) --cursor_x_;
        break;
      case kBEL:
        ++bells_;
        break;
      default:
        PutGlyph(byte);
        break;
    }
  }
}

void Screen::PutGlyph(uint8_t ch) {
  CellAt(cursor_x_, cursor_y_) = Cell{ch, attr_};
  MarkRow(cursor_y_);
  if (++cursor_x_ > window_.right) {
    cursor_x_ = window_.left;
    LineFeed();
  }
}

void Screen::LineFeed() {
  if (cursor_y_ < window_.bottom) {
    ++cursor_y_;
  } else {
    ScrollUp();
  }
}

// Moves the window's rows up by one and blanks its last row in the current
// attribute, as the PC's scroll does.
void Screen::ScrollUp() {
  int width = window_.right - window_.left + 1;
  for (int row = window_.top; row < window_.bottom; ++row) {
    std::copy_n(&CellAt(window_.left, row + 1), width, &CellAt(window_.left, row));
  }
  Fill(window_.left, window_.bottom, window_.right, window_.bottom, Cell{' ', attr_});
  MarkRows(window_.top, window_.bottom);
}

void Screen::ClearWindow() {
  Fill(window_.left, window_.top, window_.right, window_.bottom, Cell{' ', attr_});
  cursor_x_ = window_.left;
  cursor_y_ = window_.top;
}

void Screen::ClearToEndOfRow() {
  Fill(cursor_x_, cursor_y_, window_.right, cursor_y_, Cell{' ', attr_});
}

void Screen::Fill(int left, int top, int right, int bottom, Cell cell) {
  for (int row = top; row <= bottom; ++row) {
    std::fill_n(&CellAt(left, row), right - left + 1, cell);
  }
  MarkRows(top, bottom);
}

Cell Screen::At(int column, int row) const {
  if (column < 1 || column > kScreenColumns || row < 1 || row > kScreenRows) return Cell{};
  return cells_[(row - 1) * kScreenColumns + (column - 1)];
}

std::vector<Cell> Screen::ReadRect(int left, int top, int right, int bottom) const {
  Rect rect = ClipToScreen(left, top, right, bottom);
  std::vector<Cell> cells;
  if (rect.empty()) return cells;
  cells.reserve(static_cast<size_t>(rect.width() * rect.height()));
  for (int row = rect.top; row <= rect.bottom; ++row) {
    const Cell* first = &cells_[(row - 1) * kScreenColumns + (rect.left - 1)];
    cells.insert(cells.end(), first, first + rect.width());
  }
  return cells;
}

void Screen::WriteRect(int left, int top, int right, int bottom, const std::vector<Cell>& cells) {
  Rect rect = ClipToScreen(left, top, right, bottom);
  if (rect.empty()) return;
  auto next = cells.begin();
  for (int row = rect.top; row <= rect.bottom && next != cells.end(); ++row) {
    auto count = std::min<std::ptrdiff_t>(rect.width(), cells.end() - next);
    std::copy_n(next, count, &CellAt(rect.left, row));
    next += count;
    MarkRow(row);
  }
}

std::string Screen::RowText(int row) const {
  std::string text(kScreenColumns, ' ');
  if (row < 1 || row > kScreenRows) return text;
  for (int column = 1; column <= kScreenColumns; ++column) {
    text[column - 1] = static_cast<char>(cells_[(row - 1) * kScreenColumns + (column - 1)].ch);
  }
  return text;
}

void Screen::ClearChanged() {
  changed_.fill(false);
  any_changed_ = false;
}

void Screen::MarkAllChanged() { MarkRows(1, kScreenRows); }

void Screen::MarkRows(int top, int bottom) {
  for (int row = top; row <= bottom; ++row) changed_[row - 1] = true;
  any_changed_ = true;
}

}  // namespace kiv::platform
