// The window's renderer: what it writes, played on a small terminal of the
// test's own, leaves that terminal showing the door's screen, and after the
// first frame it writes only what changed.
#include "monitor/screen_renderer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/cp437.h"

namespace kiv::monitor {
namespace {

using platform::Cell;
using platform::MakeAttribute;

// Plays cursor moves (CSI row;col H), SGR, erase and UTF-8 glyphs the way a
// terminal with ANSI colours would, keeping the glyph and the colours of
// each cell. Anything else it does not know fails the test.
class PlayedTerminal {
 public:
  struct Shown {
    char32_t glyph = U' ';
    int fg = 37, bg = 40;
    bool blink = false;
    bool operator==(const Shown&) const = default;
  };

  explicit PlayedTerminal(int rows = 25) : rows_(rows), cells_(80 * rows) {}

  void Play(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size();) {
      if (bytes[i] == '\x1b') {
        i = Control(bytes, i);
      } else {
        i = Glyph(bytes, i);
      }
    }
  }

  const Shown& At(int column, int row) const { return cells_[(row - 1) * 80 + column - 1]; }
  int column() const { return column_; }
  int row() const { return row_; }
  bool cursor_visible() const { return cursor_visible_; }
  std::string Row(int row) const {
    std::string text;
    for (int c = 1; c <= 80; ++c) text += static_cast<char>(At(c, row).glyph);
    return text;
  }

 private:
  size_t Control(const std::string& b, size_t i) {
    EXPECT_EQ(b.at(i + 1), '[');
    size_t end = i + 2;
    while (end < b.size() && !(b[end] >= 0x40 && b[end] <= 0x7E)) ++end;
    std::string params = b.substr(i + 2, end - i - 2);
    char final_byte = b.at(end);
    std::vector<int> n;
    size_t start = params[0] == '?' ? 1 : 0;
    for (size_t pos = start; pos <= params.size();) {
      size_t semi = params.find(';', pos);
      if (semi == std::string::npos) semi = params.size();
      n.push_back(semi > pos ? std::stoi(params.substr(pos, semi - pos)) : 0);
      pos = semi + 1;
    }
    if (final_byte == 'H') {
      row_ = n.at(0);
      column_ = n.at(1);
    } else if (final_byte == 'm') {
      for (int code : n) Sgr(code);
    } else if (final_byte == 'J' && n.at(0) == 2) {
      for (Shown& cell : cells_) cell = Shown{U' ', 37, current_.bg, false};
    } else if (final_byte == 'K') {
      for (int c = column_; c <= 80; ++c) Put(c, row_, Shown{U' ', 37, current_.bg, false});
    } else if (final_byte == 'h' || final_byte == 'l') {
      EXPECT_EQ(params, "?25");
      cursor_visible_ = final_byte == 'h';
    } else {
      ADD_FAILURE() << "unknown sequence " << params << final_byte;
    }
    return end + 1;
  }

  void Sgr(int code) {
    if (code == 0) current_ = Shown{};
    else if (code == 5) current_.blink = true;
    else if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97)) current_.fg = code;
    else if (code >= 40 && code <= 47) current_.bg = code;
    else ADD_FAILURE() << "unknown SGR " << code;
  }

  size_t Glyph(const std::string& b, size_t i) {
    auto byte = static_cast<uint8_t>(b[i]);
    EXPECT_GE(byte, 0x20) << "a control byte drawn";
    int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : 3;
    char32_t cp = length == 1 ? byte : byte & (length == 2 ? 0x1F : 0x0F);
    for (int k = 1; k < length; ++k) cp = cp << 6 | (static_cast<uint8_t>(b.at(i + k)) & 0x3F);
    Shown cell = current_;
    cell.glyph = cp;
    EXPECT_LE(column_, 80) << "drawn past the right edge";
    Put(column_, row_, cell);
    ++column_;
    return i + length;
  }

  void Put(int column, int row, Shown cell) {
    ASSERT_TRUE(row >= 1 && row <= rows_ && column >= 1 && column <= 80);
    cells_[(row - 1) * 80 + column - 1] = cell;
  }

  int rows_;
  std::vector<Shown> cells_;
  Shown current_;
  int column_ = 1, row_ = 1;
  bool cursor_visible_ = true;
};

// What a PC shows for a cell, in the played terminal's terms.
PlayedTerminal::Shown Expected(Cell cell) {
  static const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  int fg = cell.attr & 0x0F, bg = (cell.attr >> 4) & 7;
  return {platform::Cp437ToUnicode(cell.ch), (fg < 8 ? 30 : 90) + ansi[fg & 7], 40 + ansi[bg],
          (cell.attr & 0x80) != 0};
}

void ExpectShows(const PlayedTerminal& terminal, const WindowView& view) {
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ(terminal.At(column, row), Expected(view.At(column, row)))
          << "cell " << column << "," << row;
    }
  }
  EXPECT_EQ(terminal.column(), view.cursor_column);
  EXPECT_EQ(terminal.row(), view.cursor_row);
  EXPECT_EQ(terminal.cursor_visible(), view.cursor_visible);
}

TEST(ScreenRendererTest, RandomChangesKeepTheTerminalEqualToTheDoorsScreen) {
  std::mt19937 random(1995);
  WindowView view;
  for (int i = 0; i < 2000; ++i) view.cells[i] = Cell{static_cast<uint8_t>(i % 256),
                                                      static_cast<uint8_t>(i * 7 % 256)};
  ScreenRenderer renderer;
  PlayedTerminal terminal;
  terminal.Play(renderer.Render(view));
  ExpectShows(terminal, view);
  for (int frame = 0; frame < 200; ++frame) {
    int changes = random() % 12;
    for (int k = 0; k < changes; ++k) {
      view.cells[random() % 2000] = Cell{static_cast<uint8_t>(random()),
                                         static_cast<uint8_t>(random())};
    }
    view.cursor_column = 1 + random() % 80;
    view.cursor_row = 1 + random() % 25;
    view.cursor_visible = random() % 4 != 0;
    terminal.Play(renderer.Render(view));
    ExpectShows(terminal, view);
  }
}

TEST(ScreenRendererTest, WritesOnlyWhatChanged) {
  WindowView view;
  ScreenRenderer renderer;
  std::string first = renderer.Render(view);
  EXPECT_EQ(first.rfind("\x1b[0m\x1b[2J", 0), 0u);  // a fresh screen is cleared first
  EXPECT_EQ(renderer.Render(view), "");           // nothing changed, nothing written

  view.At(10, 5) = Cell{'A', MakeAttribute(14, 1)};
  EXPECT_EQ(renderer.Render(view), "\x1b[5;10H\x1b[0;93;44mA\x1b[1;1H");

  // Close changes go out as one run (the cells between redrawn, no second
  // move); far ones each after a move of their own; one attribute set once.
  view.At(10, 5) = Cell{'B', MakeAttribute(14, 1)};
  view.At(13, 5) = Cell{'C', MakeAttribute(14, 1)};
  view.At(60, 5) = Cell{'D', MakeAttribute(14, 1)};
  EXPECT_EQ(renderer.Render(view),
            "\x1b[5;10HB\x1b[0;37;40m  \x1b[0;93;44mC\x1b[5;60HD\x1b[1;1H");

  view.cursor_column = 3;
  EXPECT_EQ(renderer.Render(view), "\x1b[1;3H");
  view.cursor_visible = false;
  EXPECT_EQ(renderer.Render(view), "\x1b[?25l");
}

TEST(ScreenRendererTest, AttributesAndGlyphsAsAPcShowsThem) {
  struct Case {
    uint8_t attr;
    const char* sgr;
  };
  for (Case c : {Case{0x07, "\x1b[0;37;40m"}, Case{0x1E, "\x1b[0;93;44m"},
                 Case{0x8C, "\x1b[0;5;91;40m"}, Case{0x70, "\x1b[0;30;47m"},
                 Case{0x06, "\x1b[0;33;40m"}, Case{0x4B, "\x1b[0;96;41m"}}) {
    EXPECT_EQ(AttributeSgr(c.attr), c.sgr) << int(c.attr);
  }
  WindowView view;
  view.At(1, 1) = Cell{0x01, 0x07};  // the smiley, not Ctrl-A
  view.At(2, 1) = Cell{0xC4, 0x07};
  view.At(3, 1) = Cell{0x00, 0x07};
  ScreenRenderer renderer;
  std::string frame = renderer.Render(view);
  EXPECT_NE(frame.find("\x1b[0;37;40m\u263a\u2500 "), std::string::npos);
}

TEST(ScreenRendererTest, FooterOnlyBelowTheDoorsRowsAndOnlyWhenItChanged) {
  WindowView view;
  view.footer = "node 1  JOE CALLER";
  ScreenRenderer small;
  EXPECT_EQ(small.Render(view).find("JOE"), std::string::npos);

  ScreenRenderer tall(30);
  PlayedTerminal terminal(30);
  terminal.Play(tall.Render(view));
  EXPECT_EQ(terminal.Row(26).substr(0, 18), "node 1  JOE CALLER");
  EXPECT_EQ(tall.Render(view), "");
  view.footer = "node 1";
  terminal.Play(tall.Render(view));
  EXPECT_EQ(terminal.Row(26), "node 1" + std::string(74, ' '));
  ExpectShows(terminal, view);

  // After a resize the terminal's contents are unknown: all is drawn again.
  tall.Invalidate(25);
  EXPECT_EQ(tall.Render(view).rfind("\x1b[0m\x1b[2J", 0), 0u);
}

}  // namespace
}  // namespace kiv::monitor
