// The door's local screen drawn on the sysop's terminal: CP437 cells as
// UTF-8 glyphs, PC attributes as ANSI colours (foreground 0..15 through the
// bright SGR codes, background 0..7, blink). The renderer remembers what the
// terminal shows and sends only the cells that differ from it.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "platform/screen.h"

namespace kiv::monitor {

// What the window should show: the door's screen, its cursor, and a line of
// kivmon's own below it for terminals taller than the door's 25 rows.
struct WindowView {
  std::array<platform::Cell, platform::kScreenColumns * platform::kScreenRows> cells{};
  int cursor_column = 1;  // 1..80
  int cursor_row = 1;     // 1..25
  bool cursor_visible = true;
  std::string footer;  // UTF-8; drawn only when the terminal has a 26th row

  platform::Cell& At(int column, int row) {
    return cells[(row - 1) * platform::kScreenColumns + (column - 1)];
  }
  const platform::Cell& At(int column, int row) const {
    return cells[(row - 1) * platform::kScreenColumns + (column - 1)];
  }
};

// The SGR sequence that sets a PC attribute from scratch.
std::string AttributeSgr(uint8_t attr);

class ScreenRenderer {
 public:
  explicit ScreenRenderer(int terminal_rows = platform::kScreenRows)
      : terminal_rows_(terminal_rows) {}

  // The bytes that take the terminal from what it shows to view: the whole
  // screen the first time and after Invalidate, then only changed cells, the
  // footer when it changed, and the cursor when anything moved it. Empty
  // when nothing differs.
  std::string Render(const WindowView& view);
  // The terminal's contents are unknown (it was resized): the next Render
  // clears it and draws everything.
  void Invalidate(int terminal_rows);

 private:
  void DrawRun(const WindowView& view, int row, int first, int last, std::string& out);
  void DrawCell(platform::Cell cell, std::string& out);

  int terminal_rows_;
  std::optional<WindowView> shown_;
  std::optional<uint8_t> attr_;  // the attribute the terminal draws with now
};

}  // namespace kiv::monitor
