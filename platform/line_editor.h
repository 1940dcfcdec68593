// A line being typed, with a cursor in it, and the bytes that show each edit
// on a terminal. The echo uses only what every terminal does, ANSI or not:
// BS moves the cursor left, a character overwrites the cell under the cursor
// and moves right, a blank erases. So a caller on a plain teletype, a telnet
// client and the local screen model all show the same line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace kiv::platform {

class LineEditor {
 public:
  // At most max_length characters are kept. A character typed at the end of a
  // full line is still echoed (and not kept), as a line input without a
  // cursor has always done; in the middle of a full line it is refused.
  explicit LineEditor(size_t max_length) : max_length_(max_length) {}

  const std::string& text() const { return text_; }
  size_t cursor() const { return cursor_; }

  // Each edit changes the line and returns its echo; an edit that changes
  // nothing (Left at the start, Delete at the end) echoes nothing.
  std::string Insert(char ch);
  std::string Backspace();  // the character before the cursor
  std::string Delete();     // the character under the cursor
  std::string Left();
  std::string Right();
  std::string Home();
  std::string End();
  // Puts text in the line's place (a recalled command), the cursor at its end.
  std::string Replace(std::string_view text);
  // The extended key's edit (platform/keyboard.h scan codes: the cursor keys,
  // Home, End, Delete); false for a key that edits nothing.
  bool EditKey(uint8_t scan_code, std::string& echo);

  // The whole line again, written from where it starts, the cursor put back
  // where it was: after whatever wrote over the line on the screen.
  std::string Redraw() const;

 private:
  std::string Tail() const { return text_.substr(cursor_); }

  size_t max_length_;
  std::string text_;
  size_t cursor_ = 0;
};

// The lines a caller entered this session, for recall with Up and Down: the
// newest kInLines, without empty lines or a line that repeats the one
// before. Browsing starts afresh with each line being typed.
class LineHistory {
 public:
  static constexpr size_t kInLines = 20;

  void Add(const std::string& line);
  // Up: the line before the one shown (the newest one first), keeping what was
  // being typed; false at the oldest.
  bool Older(const std::string& typed, std::string& shown);
  // Down: the line after the one shown, and after the newest what was being
  // typed; false when that is shown already.
  bool Newer(std::string& shown);
  // A new line is being typed.
  void StartBrowsing() { at_ = lines_.size(); }

 private:
  std::deque<std::string> lines_;
  size_t at_ = 0;  // lines_.size(): the line being typed is shown
  std::string typed_;
};

}  // namespace kiv::platform
