#include "platform/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv::platform {
namespace {

constexpr uint8_t kGrey = MakeAttribute(7, 0);
constexpr uint8_t kWhiteOnBlue = MakeAttribute(15, 1);

// A screen whose every cell is a distinct character/attribute pair, so that a
// cell moved, lost or written twice shows.
Screen PatternedScreen() {
  Screen screen;
  std::vector<Cell> cells;
  for (int i = 0; i < kScreenColumns * kScreenRows; ++i) {
    cells.push_back(Cell{static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i / 7)});
  }
  screen.WriteRect(1, 1, kScreenColumns, kScreenRows, cells);
  return screen;
}

std::string Trimmed(const Screen& screen, int row) {
  std::string text = screen.RowText(row);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST(ScreenTest, ScrollingInsideRowsOneToTwentyFourLeavesTheStatusRowAlone) {
  Screen screen;
  screen.GotoXY(1, 25);
  screen.Write("status");
  screen.SetWindow(1, 1, 80, 24);
  for (int i = 1; i <= 30; ++i) screen.Write("line " + std::to_string(i) + "\r\n");

  EXPECT_EQ(Trimmed(screen, 25), "status");
  EXPECT_EQ(Trimmed(screen, 1), "line 8");
  EXPECT_EQ(Trimmed(screen, 23), "line 30");
  EXPECT_EQ(Trimmed(screen, 24), "");
  EXPECT_EQ(screen.WhereY(), 24);
}

TEST(ScreenTest, WrapsAtTheWindowEdgeAndScrollsOnlyTheWindow) {
  Screen screen = PatternedScreen();
  Screen before = screen;
  screen.SetWindow(10, 5, 14, 7);  // 5 columns, 3 rows
  screen.SetAttribute(kWhiteOnBlue);
  screen.Write("abcdefghijklmnopq");

  EXPECT_EQ(screen.RowText(5).substr(9, 5), "fghij");
  EXPECT_EQ(screen.RowText(6).substr(9, 5), "klmno");
  EXPECT_EQ(screen.RowText(7).substr(9, 5), "pq   ");
  // The row scrolled in is blank in the current attribute.
  EXPECT_EQ(screen.At(14, 7), (Cell{' ', kWhiteOnBlue}));
  EXPECT_EQ(screen.WhereX(), 3);
  EXPECT_EQ(screen.WhereY(), 3);
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      bool inside = column >= 10 && column <= 14 && row >= 5 && row <= 7;
      if (!inside) {
        ASSERT_EQ(screen.At(column, row), before.At(column, row)) << column << "," << row;
      }
    }
  }
}

TEST(ScreenTest, WritingTheWindowsLastCellScrollsAtOnce) {
  Screen screen;
  screen.SetWindow(1, 1, 80, 3);
  screen.GotoXY(80, 3);
  screen.Write("z");
  EXPECT_EQ(screen.At(80, 2).ch, 'z');
  EXPECT_EQ(screen.WhereX(), 1);
  EXPECT_EQ(screen.WhereY(), 3);
}

TEST(ScreenTest, ControlBytes) {
  struct Case {
    std::string text;
    std::string row1, row2;  // the window's first 6 columns
    int x, y, bells;
  };
  const Case cases[] = {
      {"abc\rX", "Xbc   ", "      ", 2, 1, 0},
      {"ab\nc", "ab    ", "  c   ", 4, 2, 0},           // LF keeps the column
      {"ab\b\bX\b\b\bY", "Yb    ", "      ", 2, 1, 0},  // BS stops at column 1, erases nothing
      {"a\ab\a", "ab    ", "      ", 3, 1, 2},
      {std::string("\x00\x01\x1b\x7f\x0c\xff", 6), std::string("\x00\x01\x1b\x7f\x0c\xff", 6),
       "      ", 7, 1, 0},
  };
  for (const Case& c : cases) {
    Screen screen;
    screen.SetWindow(11, 3, 40, 10);
    screen.Write(c.text);
    EXPECT_EQ(screen.RowText(3).substr(10, 6), c.row1) << c.text;
    EXPECT_EQ(screen.RowText(4).substr(10, 6), c.row2) << c.text;
    EXPECT_EQ(screen.WhereX(), c.x) << c.text;
    EXPECT_EQ(screen.WhereY(), c.y) << c.text;
    EXPECT_EQ(screen.bells(), c.bells) << c.text;
    EXPECT_EQ(screen.RowText(3).substr(0, 10), std::string(10, ' ')) << c.text;
  }
}

TEST(ScreenTest, GotoXYIsWindowRelativeAndIgnoresTargetsOutside) {
  Screen screen;
  screen.SetWindow(11, 3, 40, 10);  // 30 x 8
  screen.GotoXY(5, 2);
  EXPECT_EQ(screen.cursor_column(), 15);
  EXPECT_EQ(screen.cursor_row(), 4);
  for (auto [x, y] : {std::pair{0, 1}, {1, 0}, {31, 1}, {1, 9}, {-3, -3}}) {
    screen.GotoXY(x, y);
    EXPECT_EQ(screen.WhereX(), 5) << x << "," << y;
    EXPECT_EQ(screen.WhereY(), 2) << x << "," << y;
  }
  screen.GotoXY(30, 8);
  EXPECT_EQ(screen.cursor_column(), 40);
  EXPECT_EQ(screen.cursor_row(), 10);
}

TEST(ScreenTest, InvalidWindowsAreIgnoredAndAValidOneHomesTheCursor) {
  Screen screen;
  screen.SetWindow(5, 5, 20, 10);
  screen.GotoXY(3, 3);
  for (Window bad : {Window{0, 1, 80, 25}, Window{1, 1, 81, 25}, Window{10, 1, 9, 25},
                     Window{1, 5, 80, 4}, Window{1, 1, 80, 26}}) {
    screen.SetWindow(bad.left, bad.top, bad.right, bad.bottom);
    EXPECT_EQ(screen.window(), (Window{5, 5, 20, 10}));
    EXPECT_EQ(screen.WhereX(), 3);
  }
  screen.SetWindow(1, 1, 80, 24);
  EXPECT_EQ(screen.cursor_column(), 1);
  EXPECT_EQ(screen.cursor_row(), 1);
}

TEST(ScreenTest, ClearWindowAndClearToEndOfRowUseTheCurrentAttribute) {
  Screen screen = PatternedScreen();
  Screen before = screen;
  screen.SetWindow(5, 5, 10, 8);
  screen.SetAttribute(kWhiteOnBlue);
  screen.GotoXY(3, 3);
  screen.ClearWindow();
  EXPECT_EQ(screen.WhereX(), 1);
  EXPECT_EQ(screen.WhereY(), 1);
  for (int row = 4; row <= 9; ++row) {
    for (int column = 4; column <= 11; ++column) {
      bool inside = column >= 5 && column <= 10 && row >= 5 && row <= 8;
      Cell expected = inside ? Cell{' ', kWhiteOnBlue} : before.At(column, row);
      EXPECT_EQ(screen.At(column, row), expected) << column << "," << row;
    }
  }

  screen.SetAttribute(kGrey);
  screen.Write("abcdef");  // fills the row and wraps
  screen.GotoXY(3, 1);
  screen.SetAttribute(MakeAttribute(0, 4, true));
  screen.ClearToEndOfRow();
  EXPECT_EQ(screen.RowText(5).substr(4, 6), "ab    ");
  EXPECT_EQ(screen.At(7, 5), (Cell{' ', MakeAttribute(0, 4, true)}));
  EXPECT_EQ(screen.At(4, 5), before.At(4, 5));
  EXPECT_EQ(screen.At(11, 5), before.At(11, 5));
  EXPECT_EQ(screen.WhereX(), 3);
}

TEST(ScreenTest, ReadRectAndWriteRectRestoreExactly) {
  Screen screen = PatternedScreen();
  Screen before = screen;
  std::vector<Cell> saved = screen.ReadRect(21, 6, 60, 18);
  ASSERT_EQ(saved.size(), 40u * 13u);
  EXPECT_EQ(saved[0], before.At(21, 6));
  EXPECT_EQ(saved[40], before.At(21, 7));
  EXPECT_EQ(saved.back(), before.At(60, 18));

  screen.SetWindow(21, 6, 60, 18);
  screen.SetAttribute(MakeAttribute(0, 2));
  screen.ClearWindow();
  screen.Write("a box drawn over the screen\r\n");
  screen.WriteRect(21, 6, 60, 18, saved);
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      ASSERT_EQ(screen.At(column, row), before.At(column, row)) << column << "," << row;
    }
  }
}

TEST(ScreenTest, RectanglesAreClippedToTheScreen) {
  Screen screen = PatternedScreen();
  Screen before = screen;
  std::vector<Cell> corner = screen.ReadRect(75, 24, 90, 30);
  ASSERT_EQ(corner.size(), 6u * 2u);
  EXPECT_EQ(corner[6], before.At(75, 25));
  EXPECT_TRUE(screen.ReadRect(81, 1, 90, 5).empty());

  screen.WriteRect(75, 24, 90, 30, std::vector<Cell>(12, Cell{'#', kGrey}));
  EXPECT_EQ(screen.RowText(25).substr(74), "######");
  EXPECT_EQ(screen.At(74, 25), before.At(74, 25));
  screen.WriteRect(75, 24, 90, 30, corner);
  EXPECT_EQ(screen.ReadRect(1, 1, 80, 25), before.ReadRect(1, 1, 80, 25));

  // A short vector writes as far as it goes.
  screen.WriteRect(1, 1, 10, 2, std::vector<Cell>(12, Cell{'*', kGrey}));
  EXPECT_EQ(screen.At(2, 2).ch, '*');
  EXPECT_EQ(screen.At(3, 2), before.At(3, 2));
}

TEST(ScreenTest, TracksChangedRows) {
  Screen screen;
  EXPECT_TRUE(screen.AnyChanged());
  EXPECT_TRUE(screen.RowChanged(1) && screen.RowChanged(25));
  screen.ClearChanged();
  EXPECT_FALSE(screen.AnyChanged());

  auto changed_rows = [&screen] {
    std::vector<int> rows;
    for (int row = 1; row <= kScreenRows; ++row) {
      if (screen.RowChanged(row)) rows.push_back(row);
    }
    screen.ClearChanged();
    return rows;
  };
  screen.GotoXY(5, 3);
  screen.Write("\r\n\b\a");
  EXPECT_EQ(changed_rows(), std::vector<int>{});
  screen.Write("x");
  EXPECT_EQ(changed_rows(), (std::vector<int>{4}));
  screen.SetWindow(1, 10, 80, 12);
  screen.Write("\n\n\n");  // scrolls once
  EXPECT_EQ(changed_rows(), (std::vector<int>{10, 11, 12}));
  screen.ClearToEndOfRow();
  EXPECT_EQ(changed_rows(), (std::vector<int>{12}));
  screen.WriteRect(1, 20, 2, 21, std::vector<Cell>(4));
  EXPECT_EQ(changed_rows(), (std::vector<int>{20, 21}));
  screen.MarkAllChanged();
  EXPECT_EQ(changed_rows().size(), 25u);
}

}  // namespace
}  // namespace kiv::platform
