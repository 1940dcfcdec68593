// A changed row is drawn as runs of changed cells, each after a cursor move.
// Cells that did not change but lie between two changed ones are drawn again
// when that costs fewer bytes than the move past them would.
#include "monitor/screen_renderer.h"

#include "platform/utf8_codec.h"

namespace kiv::monitor {

namespace {

using platform::Cell;
using platform::kScreenColumns;
using platform::kScreenRows;

// A run of unchanged cells shorter than this is redrawn rather than skipped:
// the cursor move that would skip it ("ESC [ rr ; cc H") is about as long.
constexpr int kSkipWorthIt = 6;

// ANSI's colour order (red first) for the PC's (blue first).
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string CursorTo(int column, int row) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

}  // namespace

std::string AttributeSgr(uint8_t attr) {
  const int foreground = attr & 0x0F;
  const int background = (attr >> 4) & 0x07;
  std::string sgr = "\x1b[0;";
  if (attr & platform::kBlinkBit) sgr += "5;";
  sgr += std::to_string((foreground < 8 ? 30 : 90) + kAnsiOfPc[foreground & 7]);
  sgr += ";" + std::to_string(40 + kAnsiOfPc[background]) + "m";
  return sgr;
}

void ScreenRenderer::Invalidate(int terminal_rows) {
  terminal_rows_ = terminal_rows;
  shown_.reset();
}

std::string ScreenRenderer::Render(const WindowView& view) {
  std::string out;
  const bool fresh = !shown_;
  if (fresh) {
    out = "\x1b[0m\x1b[2J";
    attr_.reset();
  }
  for (int row = 1; row <= kScreenRows; ++row) {
    int column = 1;
    while (column <= kScreenColumns) {
      auto changed = [&](int c) { return fresh || view.At(c, row) != shown_->At(c, row); };
      if (!changed(column)) {
        ++column;
        continue;
      }
      int last = column;
      for (int next = column + 1; next <= kScreenColumns && next - last <= kSkipWorthIt; ++next) {
        if (changed(next)) last = next;
      }
      DrawRun(view, row, column, last, out);
      column = last + 1;
    }
  }
  if (terminal_rows_ > kScreenRows && (fresh || view.footer != shown_->footer)) {
    out += CursorTo(1, kScreenRows + 1) + "\x1b[0m" + view.footer + "\x1b[K";
    attr_.reset();
  }
  const bool cursor_moved = fresh || view.cursor_column != shown_->cursor_column ||
                            view.cursor_row != shown_->cursor_row;
  if (!out.empty() || cursor_moved) out += CursorTo(view.cursor_column, view.cursor_row);
  if (fresh || view.cursor_visible != shown_->cursor_visible) {
    out += view.cursor_visible ? "\x1b[?25h" : "\x1b[?25l";
  }
  shown_ = view;
  return out;
}

void ScreenRenderer::DrawRun(const WindowView& view, int row, int first, int last,
                             std::string& out) {
  out += CursorTo(first, row);
  for (int column = first; column <= last; ++column) DrawCell(view.At(column, row), out);
}

void ScreenRenderer::DrawCell(Cell cell, std::string& out) {
  if (attr_ != cell.attr) {
    out += AttributeSgr(cell.attr);
    attr_ = cell.attr;
  }
  platform::AppendGlyph(cell.ch, out);
}

}  // namespace kiv::monitor
