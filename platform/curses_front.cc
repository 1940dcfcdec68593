// The ncurses front: draws the screen model on a terminal and turns the
// terminal's keys into DOS key codes. This is the only file that includes
// curses (its macros collide with ordinary names, so it comes last).
//
// Colours: the PC's 16 foregrounds and 8 backgrounds become colour pairs. A
// terminal with 16 colours and more than 128 pairs gets the bright colours as
// colours 8..15; otherwise bright is shown as bold. Pairs are numbered so that
// light grey on black is pair 0 when the terminal has no pair to spare.
#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/console.h"
#include "platform/cp437.h"

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

namespace kiv::platform {

namespace {

// ESC alone is reported after this many milliseconds without a following byte.
constexpr int kEscapeDelayMs = 50;

// PC colour numbers (black, blue, green, cyan, red, magenta, brown, grey) in
// curses' order.
constexpr std::array<short, 8> kPcToCurses = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                              COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                              COLOR_YELLOW, COLOR_WHITE};

struct ExtendedKey {
  int curses_key;
  uint8_t scan_code;
};

// clang-format off
constexpr ExtendedKey kExtendedKeys[] = {
    {KEY_F(1), scan::FunctionKey(1)}, {KEY_F(2), scan::FunctionKey(2)},
    {KEY_F(3), scan::FunctionKey(3)}, {KEY_F(4), scan::FunctionKey(4)},
    {KEY_F(5), scan::FunctionKey(5)}, {KEY_F(6), scan::FunctionKey(6)},
    {KEY_F(7), scan::FunctionKey(7)}, {KEY_F(8), scan::FunctionKey(8)},
    {KEY_F(9), scan::FunctionKey(9)}, {KEY_F(10), scan::FunctionKey(10)},
    {KEY_UP, scan::kUp},              {KEY_DOWN, scan::kDown},
    {KEY_LEFT, scan::kLeft},          {KEY_RIGHT, scan::kRight},
    {KEY_HOME, scan::kHome},          {KEY_END, scan::kEnd},
    {KEY_PPAGE, scan::kPageUp},       {KEY_NPAGE, scan::kPageDown},
    {KEY_IC, scan::kInsert},          {KEY_DC, scan::kDelete},
};
// clang-format on

// Home and End as terminals send them whatever their terminfo entry says (a
// BBS sysop's TERM often names a relative of the terminal in use).
struct ExtraSequence {
  const char* sequence;
  int curses_key;
};
constexpr ExtraSequence kExtraSequences[] = {
    {"\033[1~", KEY_HOME}, {"\033[7~", KEY_HOME}, {"\033[H", KEY_HOME}, {"\033OH", KEY_HOME},
    {"\033[4~", KEY_END},  {"\033[8~", KEY_END},  {"\033[F", KEY_END},  {"\033OF", KEY_END},
};

// Scan code of Ctrl-@, whose DOS key code is 0 followed by 3 (a bare 0 would
// start an extended key).
constexpr uint8_t kCtrlAtScan = 3;

// The terminal's character set must be UTF-8 for the glyphs to show.
void UseUtf8CharacterSet() {
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

// The most pairs the styles use: 16 foregrounds on 8 backgrounds, after pair 0.
constexpr int kMaxPairs = 1 + 16 * 8;

struct ColourPair {
  short foreground = 0;
  short background = 0;
  bool used = false;
};

struct CellStyle {
  attr_t attrs = A_NORMAL;
  short pair = 0;
};

class CursesFront : public ConsoleFront {
 public:
  CursesFront(SCREEN* screen, FILE* in, FILE* out) : screen_(screen), in_(in), out_(out) {
    Setup();
  }
  ~CursesFront() override { Restore(); }

  void Draw(const Screen& model) override {
    if (restored_) return;
    set_term(screen_);
    last_model_ = &model;
    int rows = std::min(LINES, kScreenRows);
    int columns = std::min(COLS, kScreenColumns);
    for (int row = 1; row <= rows; ++row) {
      if (full_redraw_ || model.RowChanged(row)) DrawRow(model, row, columns);
    }
    full_redraw_ = false;
    ShowCursor(model);
    wrefresh(stdscr);
  }

  void ReadKeys(KeyQueue& keys) override {
    if (restored_) return;
    set_term(screen_);
    wint_t key;
    for (;;) {
      int kind = wget_wch(stdscr, &key);
      if (kind == ERR) break;
      if (kind == KEY_CODE_YES) {
        DecodeFunctionKey(static_cast<int>(key), keys);
      } else {
        DecodeCharacter(key, keys);
      }
    }
  }

  int WakeFd() const override { return restored_ ? -1 : fileno(in_); }

  void Beep() override {
    if (restored_) return;
    set_term(screen_);
    beep();
  }

  void Restore() override {
    if (restored_) return;
    restored_ = true;
    set_term(screen_);
    curs_set(1);
    endwin();
    delscreen(screen_);
    std::fclose(in_);
    std::fclose(out_);
  }

 private:
  void Setup() {
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    meta(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(kEscapeDelayMs);
    for (const ExtraSequence& extra : kExtraSequences) {
      if (key_defined(extra.sequence) == 0) define_key(extra.sequence, extra.curses_key);
    }
    SetupColours();
  }

  void SetupColours() {
    bool colour = has_colors() && start_color() == OK;
    bright_colours_ = colour && COLORS >= 16 && COLOR_PAIRS > 128;
    int foregrounds = bright_colours_ ? 16 : 8;
    // Pair 0 is the terminal's default; it stands for light grey on black
    // only when the terminal has no pair to spare.
    int first_pair = COLOR_PAIRS > foregrounds * 8 ? 1 : 0;
    std::array<ColourPair, kMaxPairs> pairs{};
    for (int attr = 0; attr < 256; ++attr) {
      int foreground = attr & 0x0F;
      int background = (attr >> 4) & 0x07;
      CellStyle& style = styles_[attr];
      if (attr & kBlinkBit) style.attrs |= A_BLINK;
      if (!bright_colours_ && foreground >= 8) style.attrs |= A_BOLD;
      if (!colour) {
        if (background != 0) style.attrs |= A_REVERSE;
        continue;
      }
      int shown = bright_colours_ ? foreground : (foreground & 7);
      style.pair = static_cast<short>(first_pair + background * foregrounds + (shown ^ 7));
      if (style.pair == 0) continue;
      short curses_fg = static_cast<short>(kPcToCurses[shown & 7] + (shown & 8));
      pairs[static_cast<size_t>(style.pair)] = {curses_fg, kPcToCurses[background], true};
    }
    // Highest first: ncurses then sizes its pair table once. Growing it
    // pair by pair loses entries of its pair index, which leak at exit.
    for (int pair = kMaxPairs - 1; pair > 0; --pair) {
      const ColourPair& p = pairs[static_cast<size_t>(pair)];
      if (p.used) init_pair(static_cast<short>(pair), p.foreground, p.background);
    }
  }

  void DrawRow(const Screen& model, int row, int columns) {
    std::array<cchar_t, kScreenColumns> line;
    for (int column = 1; column <= columns; ++column) {
      Cell cell = model.At(column, row);
      wchar_t glyph[2] = {static_cast<wchar_t>(Cp437ToUnicode(cell.ch)), L'\0'};
      const CellStyle& style = styles_[cell.attr];
      setcchar(&line[column - 1], glyph, style.attrs, style.pair, nullptr);
    }
    mvwadd_wchnstr(stdscr, row - 1, 0, line.data(), columns);
  }

  void ShowCursor(const Screen& model) {
    int visibility = model.cursor_shape() == CursorShape::kHidden ? 0 : 1;
    if (visibility != cursor_visibility_) {
      curs_set(visibility);
      cursor_visibility_ = visibility;
    }
    int y = model.cursor_row() - 1;
    int x = model.cursor_column() - 1;
    if (y < LINES && x < COLS) wmove(stdscr, y, x);
  }

  void DecodeFunctionKey(int key, KeyQueue& keys) {
    if (key == KEY_RESIZE) {
      // The terminal changed size: show the whole model again.
      full_redraw_ = true;
      clearok(curscr, TRUE);
      if (last_model_ != nullptr) Draw(*last_model_);
      return;
    }
    if (key == KEY_BACKSPACE) return keys.Push(8);
    if (key == KEY_ENTER) return keys.Push(13);
    for (const ExtendedKey& extended : kExtendedKeys) {
      if (extended.curses_key == key) return keys.PushExtended(extended.scan_code);
    }
  }

  static void DecodeCharacter(wint_t ch, KeyQueue& keys) {
    if (ch == 0) return keys.PushExtended(kCtrlAtScan);
    if (ch == 0x7F) return keys.Push(8);  // the Backspace key of most terminals
    if (ch < 0x80) return keys.Push(static_cast<uint8_t>(ch));
    uint8_t byte = UnicodeToCp437(static_cast<char32_t>(ch));
    if (byte != '?') keys.Push(byte);
  }

  SCREEN* screen_;
  FILE* in_;
  FILE* out_;
  bool restored_ = false;
  bool bright_colours_ = false;
  bool full_redraw_ = true;
  int cursor_visibility_ = -1;
  const Screen* last_model_ = nullptr;
  std::array<CellStyle, 256> styles_{};
};

// A stream of its own on fd, so that closing the stream leaves fd open.
FILE* OpenStream(int fd, const char* mode) {
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return nullptr;
  FILE* stream = fdopen(copy, mode);
  if (stream == nullptr) close(copy);
  return stream;
}

}  // namespace

std::unique_ptr<ConsoleFront> MakeCursesFront(int in_fd, int out_fd) {
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0' || !isatty(in_fd) || !isatty(out_fd)) return nullptr;
  UseUtf8CharacterSet();
  FILE* in = OpenStream(in_fd, "r");
  FILE* out = OpenStream(out_fd, "w");
  SCREEN* screen = (in && out) ? newterm(nullptr, out, in) : nullptr;
  if (screen == nullptr) {
    if (in) std::fclose(in);
    if (out) std::fclose(out);
    return nullptr;
  }
  set_term(screen);
  return std::make_unique<CursesFront>(screen, in, out);
}

}  // namespace kiv::platform
