// kivcfg's colour-code interpreter, as the local screen's cells show it.
#include "common/local_color_codes.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/screen.h"

namespace kiv::common {
namespace {

using platform::MakeAttribute;

// kivcfg's interpreter on a headless console's screen model.
class LocalColorCodes : public ::testing::Test {
 protected:
  platform::Cell CellAt(int column, int row) { return console_.screen().At(column, row); }
  std::string Row(int row) {
    std::string text = console_.screen().RowText(row);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  platform::Console console_;
};

TEST_F(LocalColorCodes, WritesCellsWithTheLocalTable) {
  struct Case {
    std::string text;
    std::string row;
    uint8_t attribute;  // of the row's last character
  };
  const uint8_t grey = MakeAttribute(7, 0);
  const Case cases[] = {
      {"`7Hello", "Hello", grey},
      {"A``B", "AB", grey},
      {"`B`C`R`YX", "X", grey},
      {"`yX", "X", grey},                        // y is not in kivcfg's table
      {"`b4X", "X", MakeAttribute(4, 0, true)},  // blinking red
      {"`b%X", "X", MakeAttribute(15, 0, true)},
      {"`b^X", "X", MakeAttribute(0, 0, true)},
      {"`bxY", "Y", grey},                     // x is consumed, nothing changes
      {"`b4X`2Y", "XY", MakeAttribute(2, 0)},  // a plain code ends the blinking
      {"`r4xY", "xY", MakeAttribute(7, 4)},
      {"`r9X", "X", MakeAttribute(7, 1)},     // low three bits of 9
      {"`r!X", "X", MakeAttribute(7, 2)},     // ! is 10
      {"`r4`r8X", "X", MakeAttribute(7, 0)},  // 8 is black
      {"`r1`$X", "X", MakeAttribute(14, 1)},  // the background stays
      {"`rzX", "X", grey},
      {"Hi`", "Hi", grey},
      {"Hi`b", "Hi", grey},
      {"Hi`r", "Hi", grey},
  };
  for (const Case& c : cases) {
    console_.screen().SetAttribute(grey);
    console_.screen().ClearWindow();
    WriteLocalColorCoded(console_, c.text);
    EXPECT_EQ(Row(1), c.row) << c.text;
    EXPECT_EQ(CellAt(static_cast<int>(c.row.size()), 1).attr, c.attribute) << c.text;
  }
}

TEST_F(LocalColorCodes, ClearWritesTwoEmptyLinesAndLinesEnd) {
  WriteLocalColorCoded(console_, "old text`cX");
  EXPECT_EQ(Row(1), "");
  EXPECT_EQ(Row(2), "");
  EXPECT_EQ(Row(3), "X");
  WriteLocalColorCodedLine(console_, "");  // ends the row of X
  WriteLocalColorCodedLine(console_, "");
  WriteLocalColorCodedLine(console_, "`0next");
  EXPECT_EQ(Row(4), "");
  EXPECT_EQ(Row(5), "next");
  EXPECT_EQ(console_.screen().WhereY(), 6);
  EXPECT_EQ(CellAt(1, 5).attr, MakeAttribute(10, 0));
}

}  // namespace
}  // namespace kiv::common
