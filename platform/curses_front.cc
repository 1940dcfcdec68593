// The ncurses front: draws the screen model on a terminal and turns the
// terminal's keys into DOS key codes. This is the only file that includes
// curses (its macros collide with ordinary names, so it comes last).
//
// Output: ncurses sets the terminal up, reads its keys and gives the terminfo
// strings and attribute changes, but the cells are drawn here. What the
// terminal shows is kept cell by cell, so that a redraw sends only the cells
// that differ, in one write: the status clock's second costs the terminal a
// few bytes and the process one system call (a refresh through ncurses
// compares and recomputes far more and leaves in several writes).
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
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/utf8_codec.h"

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

// Where vid_puts' characters go: it takes a function of one character, with
// no room for a pointer to the string being filled.
std::string* capture = nullptr;
int Capture(int ch) {
  capture->push_back(static_cast<char>(ch));
  return ch;
}

bool Present(const char* capability) {
  return capability != nullptr && capability != reinterpret_cast<const char*>(-1);
}

// Appends a terminfo string without its padding ($<n>): delays are for
// hardware terminals at low speeds, not for the emulators a sysop runs.
void AppendCapability(const char* capability, std::string& out) {
  if (!Present(capability)) return;
  for (const char* p = capability; *p != '\0'; ++p) {
    const char* end = p[0] == '$' && p[1] == '<' ? std::strchr(p, '>') : nullptr;
    if (end != nullptr) {
      p = end;
    } else {
      out.push_back(*p);
    }
  }
}

void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the terminal has gone: nobody is left to see it
    done += static_cast<size_t>(n);
  }
}

class CursesFront : public ConsoleFront {
 public:
  CursesFront(SCREEN* screen, FILE* in, FILE* out) : screen_(screen), in_(in), out_(out) {
    Setup();
  }
  ~CursesFront() override { Restore(); }

  // False when the terminal cannot place the cursor.
  bool Usable() const { return Present(cursor_address_); }

  void Draw(const Screen& model) override {
    if (restored_) return;
    set_term(screen_);
    last_model_ = &model;
    output_.clear();
    if (full_redraw_) {
      PlainText();
      output_ += clear_;
      at_row_ = at_column_ = -1;
    }
    int columns = std::min(COLS, kScreenColumns);
    for (int row = HiddenRows() + 1; row <= kScreenRows; ++row) {
      if (full_redraw_ || model.RowChanged(row)) DrawRow(model, row, columns);
    }
    full_redraw_ = false;
    ShowCursor(model);
    WriteAll(fileno(out_), output_);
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
    // Plain text, a visible cursor, and the cursor where ncurses last left
    // it, so that its own way to the bottom row starts from the truth.
    output_.clear();
    PlainText();
    if (cursor_visibility_ == 0) output_ += show_cursor_;
    MoveTo(0, 0);
    WriteAll(fileno(out_), output_);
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
    LoadSequences();
    // ncurses clears the terminal once, which makes its picture of it (blank)
    // true; it draws nothing after that, as stdscr is never written to.
    wrefresh(stdscr);
  }

  void LoadSequences() {
    cursor_address_ = tigetstr("cup");
    AppendCapability(tigetstr("clear"), clear_);
    AppendCapability(tigetstr("civis"), hide_cursor_);
    AppendCapability(tigetstr("cnorm"), show_cursor_);
    // A terminal that wraps as soon as a row's last column is written
    // scrolls when the bottom right cell is; that cell is left alone there.
    last_cell_scrolls_ = tigetflag("am") > 0 && tigetflag("xenl") <= 0;
  }

  // Attribute changes go through ncurses, which sends only what differs
  // from the attribute it last sent; the redraws of one row (the status
  // clock) mostly need none.
  void SetAttribute(int attr) {
    if (shown_attr_ == attr) return;
    CellStyle style = attr == kPlain ? CellStyle{} : styles_[static_cast<size_t>(attr)];
    capture = &output_;
    vid_puts(style.attrs | COLOR_PAIR(style.pair), style.pair, nullptr, Capture);
    shown_attr_ = attr;
  }

  void PlainText() { SetAttribute(kPlain); }

  void MoveTo(int row, int column) {
    if (row == at_row_ && column == at_column_) return;
    output_ += CursorAddress(row, column);
    at_row_ = row;
    at_column_ = column;
  }

  // The sequence that puts the cursor at a place. An idle redraw goes to the
  // same few places again and again (the status clock, the prompt), so the
  // last few are kept rather than formatted through terminfo each time.
  const std::string& CursorAddress(int row, int column) {
    for (const PlaceSequence& kept : recent_places_) {
      if (kept.row == row && kept.column == column) return kept.sequence;
    }
    PlaceSequence& slot = recent_places_[next_place_slot_];
    next_place_slot_ = (next_place_slot_ + 1) % recent_places_.size();
    slot = {row, column, {}};
    AppendCapability(tiparm(cursor_address_, row, column), slot.sequence);
    return slot.sequence;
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

  // The model's rows above the terminal's first: a terminal shorter than the
  // model shows its bottom rows. The door's status line is the last, and the
  // text window scrolls up, so its top row is the oldest text on the screen
  // and the least missed.
  int HiddenRows() const { return std::max(0, kScreenRows - LINES); }

  // The cells of a model row that differ from what the terminal shows (all
  // of them on a full redraw). A short run of unchanged cells between two
  // changed ones is written again: it costs no more than moving the cursor
  // over it.
  void DrawRow(const Screen& model, int row, int columns) {
    const int shown_row = row - HiddenRows();  // on the terminal, from 1
    for (int column = 1; column <= columns; ++column) {
      if (last_cell_scrolls_ && shown_row == LINES && column == COLS) break;
      if (!full_redraw_ && model.At(column, row) == ShownAt(column, shown_row)) continue;
      int gap = column - 1 - at_column_;
      int from =
          at_row_ == shown_row - 1 && gap > 0 && gap <= kBridgedCells ? at_column_ + 1 : column;
      for (int bridged = from; bridged <= column; ++bridged) DrawCell(model, bridged, row);
    }
  }

  // What the terminal shows at a place of its own (from 1).
  Cell& ShownAt(int column, int shown_row) {
    return shown_[static_cast<size_t>((shown_row - 1) * kScreenColumns + column - 1)];
  }

  void DrawCell(const Screen& model, int column, int row) {
    const int shown_row = row - HiddenRows();
    Cell cell = model.At(column, row);
    MoveTo(shown_row - 1, column - 1);
    SetAttribute(cell.attr);
    AppendUtf8(Cp437ToUnicode(cell.ch), output_);
    ShownAt(column, shown_row) = cell;
    // Past the last column a terminal wraps or waits: the place is unknown.
    if (++at_column_ >= COLS) at_row_ = at_column_ = -1;
  }

  void ShowCursor(const Screen& model) {
    int visibility = model.cursor_shape() == CursorShape::kHidden ? 0 : 1;
    if (visibility != cursor_visibility_) {
      output_ += visibility == 0 ? hide_cursor_ : show_cursor_;
      cursor_visibility_ = visibility;
    }
    int y = model.cursor_row() - 1 - HiddenRows();
    int x = model.cursor_column() - 1;
    if (y >= 0 && y < LINES && x < COLS) MoveTo(y, x);
  }

  void DecodeFunctionKey(int key, KeyQueue& keys) {
    if (key == KEY_RESIZE) {
      // The terminal changed size: show the whole model again. ncurses has
      // resized stdscr and marked it changed; unmarked, the next key read
      // does not paint its blank stdscr over the model.
      untouchwin(stdscr);
      full_redraw_ = true;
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

  // What the terminal shows and where its cursor is (-1: not known).
  static constexpr int kPlain = -1;
  static constexpr int kBridgedCells = 6;
  std::array<Cell, kScreenColumns * kScreenRows> shown_{};
  int shown_attr_ = kPlain;
  int at_row_ = 0;
  int at_column_ = 0;
  struct PlaceSequence {
    int row = -1;
    int column = -1;
    std::string sequence;
  };
  std::array<PlaceSequence, 8> recent_places_;
  size_t next_place_slot_ = 0;
  // One redraw's bytes, kept to spare an allocation each time.
  std::string output_;
  // Terminfo strings and ncurses' attribute changes.
  const char* cursor_address_ = nullptr;
  std::string clear_;
  std::string hide_cursor_;
  std::string show_cursor_;
  bool last_cell_scrolls_ = false;
};

// Whether terminfo describes term (defined at the end of the file).
bool TerminfoKnows(const char* term, int fd);

// A stream of its own on fd, so that closing the stream leaves fd open.
FILE* OpenStream(int fd, const char* mode) {
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return nullptr;
  FILE* stream = fdopen(copy, mode);
  if (stream == nullptr) close(copy);
  return stream;
}

}  // namespace

std::unique_ptr<ConsoleFront> MakeCursesFront(int in_fd, int out_fd, std::string* trouble) {
  auto fail = [trouble](std::string why) -> std::unique_ptr<ConsoleFront> {
    if (trouble) *trouble = std::move(why);
    return nullptr;
  };
  const char* term = std::getenv("TERM");
  if (!isatty(in_fd) || !isatty(out_fd)) return fail("not a terminal");
  if (term == nullptr || *term == '\0') return fail("TERM is not set");
  if (!TerminfoKnows(term, out_fd)) return fail("TERM=" + std::string(term) + " is unknown");
  UseUtf8CharacterSet();
  FILE* in = OpenStream(in_fd, "r");
  FILE* out = OpenStream(out_fd, "w");
  SCREEN* screen = (in && out) ? newterm(nullptr, out, in) : nullptr;
  if (screen == nullptr) {
    const int err = errno;
    if (in) std::fclose(in);
    if (out) std::fclose(out);
    return fail(std::strerror(err));
  }
  set_term(screen);
  auto front = std::make_unique<CursesFront>(screen, in, out);
  // The front's destructor gives the terminal back.
  if (!front->Usable()) return fail("TERM=" + std::string(term) + " cannot place the cursor");
  return front;
}

}  // namespace kiv::platform

// term.h's capability macros (lines, columns, ...) collide with ordinary
// names, so it comes after all the code that does not need it.
#include <ncursesw/term.h>

namespace kiv::platform {
namespace {

// Asked apart, before newterm: a newterm that fails on a terminal type
// terminfo does not know leaves its half-made screen behind.
bool TerminfoKnows(const char* term, int fd) {
  int found = 0;
  if (setupterm(term, fd, &found) != OK) return false;
  del_curterm(cur_term);
  return true;
}

}  // namespace
}  // namespace kiv::platform
