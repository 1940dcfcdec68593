// The line editor: what each edit leaves in the line, and that its echo,
// played on a terminal's screen, shows exactly that line with the cursor in
// its place.
#include "platform/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "platform/screen.h"

namespace kiv::platform {
namespace {

// One keystroke of a script: a character (BS included) or an extended key.
struct Stroke {
  char ch = 0;
  // Zero means the stroke is the character in `ch`; any other value makes it an extended key and
  // `ch` is ignored.
  uint8_t scan = 0;
};

// A '\b' in the text becomes a stroke like any other character, and Play turns it into a
// Backspace: "dirx\b" is five strokes that leave "dir".
std::vector<Stroke> Typed(const std::string& text) {
  std::vector<Stroke> strokes;
  for (char ch : text) strokes.push_back({ch, 0});
  return strokes;
}

Stroke Key(uint8_t scan_code) { return {0, scan_code}; }

// Plays the script on an editor and its echo on a screen, whose row 1 holds
// the line after a two-character prompt.
class EditedLine {
 public:
  // The prompt goes to the screen alone, so the editor's cursor still counts from the start of the
  // line.
  explicit EditedLine(size_t max_length = 255) : editor_(max_length) { screen_.Write("> "); }

  // Feeds each stroke to the editor and writes its echo to the screen before the next one, so the
  // two stay in step. A key the editor does not take fails the test, but the script plays on.
  void Play(const std::vector<Stroke>& strokes) {
    for (const Stroke& s : strokes) {
      std::string echo;
      if (s.scan != 0) {
        EXPECT_TRUE(editor_.EditKey(s.scan, echo)) << int{s.scan};
      } else if (s.ch == '\b') {
        echo = editor_.Backspace();
      } else {
        echo = editor_.Insert(s.ch);
      }
      screen_.Write(echo);
    }
  }

  // A test that edits through this must write the returned echo to screen() itself, or the screen
  // falls behind the line.
  LineEditor& editor() { return editor_; }
  Screen& screen() { return screen_; }
  // Cuts the prompt and the blanks that fill the row. An empty line gives "", because npos + 1
  // wraps to 0. Trailing spaces typed into the line are cut too, so an expected text must not end
  // in one.
  std::string Shown() const {
    std::string row = screen_.RowText(1).substr(2);
    return row.substr(0, row.find_last_not_of(' ') + 1);
  }
  // Columns count from 1 and the prompt takes two, so cursor 0 stands in column 3; after "dir"
  // column 6 gives 3.
  int ShownCursor() const { return screen_.WhereX() - 3; }

 private:
  LineEditor editor_;
  Screen screen_;
};

TEST(LineEditor, EveryEditShowsTheLineAsItIs) {
  using namespace scan;
  struct Case {
    const char* what;
    std::vector<Stroke> strokes;
    std::string text;
    size_t cursor;
  };
  auto join = [](std::initializer_list<std::vector<Stroke>> parts) {
    std::vector<Stroke> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  const Case cases[] = {
      {"typing", Typed("dir"), "dir", 3},
      {"backspace at the end", Typed("dirx\b"), "dir", 3},
      {"backspace at the start", join({Typed("ab"), {Key(kHome)}, Typed("\b")}), "ab", 0},
      {"insert in the middle", join({Typed("dr"), {Key(kLeft)}, Typed("i")}), "dir", 2},
      {"backspace in the middle", join({Typed("diir"), {Key(kLeft)}, Typed("\b")}), "dir", 2},
      {"delete under the cursor", join({Typed("dirr"), {Key(kLeft), Key(kDelete)}}), "dir", 3},
      {"delete at the end", join({Typed("dir"), {Key(kDelete)}}), "dir", 3},
      {"left at the start", join({Typed("a"), {Key(kLeft), Key(kLeft)}}), "a", 0},
      {"right re-echoes", join({Typed("ab"), {Key(kHome), Key(kRight)}}), "ab", 1},
      {"right at the end", join({Typed("ab"), {Key(kRight)}}), "ab", 2},
      {"home, insert", join({Typed("ir"), {Key(kHome)}, Typed("d")}), "dir", 1},
      {"end after home", join({Typed("dir"), {Key(kHome), Key(kEnd)}, Typed(" a")}), "dir a", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EditedLine line;
    line.Play(c.strokes);
    EXPECT_EQ(line.editor().text(), c.text);
    EXPECT_EQ(line.editor().cursor(), c.cursor);
    EXPECT_EQ(line.Shown(), c.text);
    EXPECT_EQ(line.ShownCursor(), static_cast<int>(c.cursor));
  }
}

TEST(LineEditor, KeysThatEditNothingAreNotTaken) {
  LineEditor editor(255);
  // A sentinel: a key that is refused must leave the caller's echo string untouched.
  std::string echo = "unchanged";
  for (uint8_t scan_code : {scan::kUp, scan::kDown, scan::kInsert, scan::kF1}) {
    EXPECT_FALSE(editor.EditKey(scan_code, echo));
  }
  EXPECT_EQ(echo, "unchanged");
}

TEST(LineEditor, AFullLineKeepsItsLengthAndEchoesOnlyAtTheEnd) {
  EditedLine line(3);
  line.Play(Typed("abcd"));
  EXPECT_EQ(line.editor().text(), "abc");
  EXPECT_EQ(line.Shown(), "abcd");  // echoed, not kept: as a line without a cursor did
  LineEditor full(3);
  full.Insert('a');
  full.Insert('b');
  full.Insert('c');
  // Away from the end, an echoed but unkept character would overwrite one that is still in the
  // line, so the refused insert must echo nothing.
  full.Home();
  EXPECT_EQ(full.Insert('x'), "");
  EXPECT_EQ(full.text(), "abc");
}

TEST(LineEditor, ReplaceAndRedrawShowTheNewLine) {
  EditedLine line;
  line.Play(Typed("a long line"));
  LineEditor& editor = line.editor();
  line.screen().Write(editor.Home());  // the cursor anywhere
  // The old line has 11 characters and the new one 3, so the echo must also blank the 8 left over.
  line.screen().Write(editor.Replace("cls"));
  EXPECT_EQ(line.Shown(), "cls");
  EXPECT_EQ(line.ShownCursor(), 3);
  line.screen().Write(editor.Left());
  // Something overwrote the line: a fresh row shows it whole again.
  line.screen().Write("\r\n> " + editor.Redraw());
  EXPECT_EQ(line.screen().RowText(2).substr(0, 5), "> cls");
  // Left moved the cursor from 3 to 2, and Redraw must put it back there, not at the end.
  EXPECT_EQ(line.screen().WhereX() - 3, 2);
}

TEST(LineHistory, UpAndDownWalkTheLinesAndComeBackToWhatWasTyped) {
  LineHistory history;
  for (const char* line : {"dir", "", "cls", "cls", "help"}) history.Add(line);
  history.StartBrowsing();
  std::string shown;
  std::vector<std::string> up;
  while (history.Older("he", shown)) up.push_back(shown);
  // The loop ends resting on "dir", the oldest line, so the walk down begins with "cls".
  EXPECT_EQ(up, (std::vector<std::string>{"help", "cls", "dir"}));  // no empty line, no repeat
  std::vector<std::string> down;
  while (history.Newer(shown)) down.push_back(shown);
  // The unfinished "he" given to Older comes back last, after which Newer returns false.
  EXPECT_EQ(down, (std::vector<std::string>{"cls", "help", "he"}));
}

TEST(LineHistory, KeepsTheNewestTwenty) {
  LineHistory history;
  for (int i = 1; i <= 25; ++i) history.Add("line " + std::to_string(i));
  history.StartBrowsing();
  std::string shown, oldest;
  int count = 0;
  while (history.Older("", shown)) {
    // Copied only after a successful call, so the result does not depend on what the last, failing
    // call leaves in `shown`.
    oldest = shown;
    ++count;
  }
  EXPECT_EQ(count, 20);
  EXPECT_EQ(oldest, "line 6");
}

}  // namespace
}  // namespace kiv::platform
