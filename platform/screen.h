// The local text screen as plain data: 80 columns by 25 rows of cells, each a
// code-page-437 character and a PC attribute byte (bits 0-3 foreground 0..15,
// bits 4-6 background 0..7, bit 7 blink). Writing happens at the cursor inside
// a text window, as on a PC text console; a front (console.h) draws the model
// on a real terminal. Coordinates are 1-based. The cursor and GotoXY are
// window-relative; window bounds, At() and the rectangles are screen-absolute.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::platform {

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;

constexpr uint8_t kBlinkBit = 0x80;

// Builds an attribute byte from a foreground 0..15, a background 0..7 and blink.
constexpr uint8_t MakeAttribute(int foreground, int background, bool blink = false) {
  return static_cast<uint8_t>((foreground & 0x0F) | ((background & 0x07) << 4) |
                              (blink ? kBlinkBit : 0));
}

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = MakeAttribute(7, 0);
  bool operator==(const Cell&) const = default;
};

struct Window {
  int left = 1, top = 1, right = kScreenColumns, bottom = kScreenRows;
  bool operator==(const Window&) const = default;
};

enum class CursorShape { kHidden, kUnderline };

class Screen {
 public:
  Screen();

  // Text window in screen coordinates; invalid bounds are ignored. The cursor
  // moves to the window's top left, as a PC console does.
  void SetWindow(int left, int top, int right, int bottom);
  Window window() const { return window_; }

  // Window-relative cursor. A target outside the window is ignored.
  void GotoXY(int x, int y);
  int WhereX() const { return cursor_x_ - window_.left + 1; }
  int WhereY() const { return cursor_y_ - window_.top + 1; }
  // The cursor in screen coordinates, for the fronts.
  int cursor_column() const { return cursor_x_; }
  int cursor_row() const { return cursor_y_; }

  void SetAttribute(uint8_t attr) { attr_ = attr; }
  uint8_t attribute() const { return attr_; }

  // Writes at the cursor with the current attribute. CR returns to the
  // window's first column, LF moves down a row, BS moves left (not past the
  // first column, nothing erased), BEL rings the bell; every other byte is
  // drawn as its glyph. Wraps at the window's right edge and scrolls the window
  // up when the cursor would leave its bottom.
  void Write(std::string_view text);
  void NewLine() { Write("\r\n"); }

  // Fills the window with blanks in the current attribute; cursor to top left.
  void ClearWindow();
  // Blanks from the cursor to the window's right edge; the cursor stays.
  void ClearToEndOfRow();

  void SetCursorShape(CursorShape shape) { cursor_shape_ = shape; }
  CursorShape cursor_shape() const { return cursor_shape_; }

  Cell At(int column, int row) const;
  // Copies out / writes back a rectangle of cells, row by row (screen
  // coordinates, inclusive). Out-of-range rectangles are clipped; the cells
  // are laid out in the clipped rectangle, so that WriteRect with the
  // arguments of a ReadRect puts back exactly what it copied. WriteRect stops
  // early when the vector is short.
  std::vector<Cell> ReadRect(int left, int top, int right, int bottom) const;
  void WriteRect(int left, int top, int right, int bottom, const std::vector<Cell>& cells);

  // The characters of one screen row (80 bytes), for tests and captures.
  std::string RowText(int row) const;

  // BEL characters written so far; the console rings the terminal's bell.
  int bells() const { return bells_; }

  // Change tracking for the front: rows changed since the last ClearChanged().
  bool RowChanged(int row) const { return changed_[row - 1]; }
  bool AnyChanged() const { return any_changed_; }
  void ClearChanged();
  // Marks every row changed, so that a new front draws the whole model.
  void MarkAllChanged();

 private:
  Cell& CellAt(int column, int row) { return cells_[(row - 1) * kScreenColumns + (column - 1)]; }
  void PutGlyph(uint8_t ch);
  void LineFeed();
  void ScrollUp();
  void MarkRow(int row) {
    changed_[row - 1] = true;
    any_changed_ = true;
  }
  void MarkRows(int top, int bottom);
  void Fill(int left, int top, int right, int bottom, Cell cell);

  std::array<Cell, kScreenColumns * kScreenRows> cells_;
  std::array<bool, kScreenRows> changed_{};
  bool any_changed_ = false;
  Window window_;
  int cursor_x_ = 1;  // screen-absolute
  int cursor_y_ = 1;
  uint8_t attr_ = MakeAttribute(7, 0);
  CursorShape cursor_shape_ = CursorShape::kUnderline;
  int bells_ = 0;
};

}  // namespace kiv::platform
