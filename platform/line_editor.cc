#include "platform/line_editor.h"

#include "platform/keyboard.h"

namespace kiv::platform {

namespace {

constexpr char kBackspace = 8;

std::string Lefts(size_t count) { return std::string(count, kBackspace); }

}  // namespace

std::string LineEditor::Insert(char ch) {
  if (text_.size() >= max_length_) {
    return cursor_ == text_.size() ? std::string(1, ch) : std::string();
  }
  text_.insert(cursor_, 1, ch);
  ++cursor_;
  // The character, the rest of the line moved one to the right, and back.
  const std::string tail = Tail();
  return ch + tail + Lefts(tail.size());
}

std::string LineEditor::Backspace() {
  if (cursor_ == 0) return "";
  --cursor_;
  text_.erase(cursor_, 1);
  // Over the erased character: the rest moved one to the left, a blank over
  // its old last cell, and back.
  const std::string tail = Tail();
  return Lefts(1) + tail + " " + Lefts(tail.size() + 1);
}

std::string LineEditor::Delete() {
  if (cursor_ == text_.size()) return "";
  text_.erase(cursor_, 1);
  const std::string tail = Tail();
  return tail + " " + Lefts(tail.size() + 1);
}

std::string LineEditor::Left() {
  if (cursor_ == 0) return "";
  --cursor_;
  return Lefts(1);
}

std::string LineEditor::Right() {
  if (cursor_ == text_.size()) return "";
  return std::string(1, text_[cursor_++]);
}

std::string LineEditor::Home() {
  const std::string echo = Lefts(cursor_);
  cursor_ = 0;
  return echo;
}

std::string LineEditor::End() {
  const std::string echo = Tail();
  cursor_ = text_.size();
  return echo;
}

std::string LineEditor::Replace(std::string_view text) {
  const size_t old_size = text_.size();
  std::string echo = Home();
  text_ = text.substr(0, max_length_);
  cursor_ = text_.size();
  echo += text_;
  // Blanks over what is left of the longer old line.
  if (old_size > text_.size()) {
    const size_t extra = old_size - text_.size();
    echo += std::string(extra, ' ') + Lefts(extra);
  }
  return echo;
}

bool LineEditor::EditKey(uint8_t scan_code, std::string& echo) {
  switch (scan_code) {
    case scan::kLeft:
      echo = Left();
      return true;
    case scan::kRight:
      echo = Right();
      return true;
    case scan::kHome:
      echo = Home();
      return true;
    case scan::kEnd:
      echo = End();
      return true;
    case scan::kDelete:
      echo = Delete();
      return true;
    default:
      return false;
  }
}

std::string LineEditor::Redraw() const { return text_ + Lefts(text_.size() - cursor_); }

void LineHistory::Add(const std::string& line) {
  if (line.empty() || (!lines_.empty() && lines_.back() == line)) return;
  lines_.push_back(line);
  if (lines_.size() > kInLines) lines_.pop_front();
  at_ = lines_.size();
}

bool LineHistory::Older(const std::string& typed, std::string& shown) {
  if (at_ == 0) return false;
  if (at_ == lines_.size()) typed_ = typed;
  shown = lines_[--at_];
  return true;
}

bool LineHistory::Newer(std::string& shown) {
  if (at_ >= lines_.size()) return false;
  ++at_;
  shown = at_ == lines_.size() ? typed_ : lines_[at_];
  return true;
}

}  // namespace kiv::platform
