// The sysop's local console: the screen model, the keyboard queue and a front
// that shows the model on a terminal and feeds it keys. The headless front
// keeps everything in memory (tests inject keys into keys()); the curses front
// draws on a terminal through ncurses. The model is drawn when the program
// waits (Draw), never after every character.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/keyboard.h"
#include "platform/screen.h"

namespace kiv::platform {

class Clock;
class LineEditor;

class ConsoleFront {
 public:
  virtual ~ConsoleFront() = default;
  // Shows the rows of the model that changed, the cursor and its shape.
  virtual void Draw(const Screen& screen) = 0;
  // Moves the keys typed so far into the queue, decoded to DOS key codes;
  // never blocks.
  virtual void ReadKeys(KeyQueue& keys) = 0;
  // A descriptor that becomes readable when a key is typed; -1 when none.
  virtual int WakeFd() const = 0;
  // Someone can see the model: false for the headless front.
  virtual bool Shows() const { return true; }
  // A front that holds changes back (to send them in batches) or has a
  // deadline of its own: the milliseconds until it wants Draw and ReadKeys
  // again, 0 now; -1 when nothing waits.
  virtual int DrawDueInMs() const { return -1; }
  virtual void Beep() = 0;
  // Gives the terminal back as it was; safe to call more than once.
  virtual void Restore() = 0;
};

std::unique_ptr<ConsoleFront> MakeHeadlessFront();
// An ncurses front on the terminal open on in_fd/out_fd; nullptr when the
// terminal cannot be set up, and then trouble (when given) says why, as
// "TERM is not set" or "TERM=xterm-kitty is unknown". A terminal of fewer
// than 25 rows shows the model's bottom rows, so that its last row is the
// model's last (the door's status line) and the cursor's row stays in sight.
std::unique_ptr<ConsoleFront> MakeCursesFront(int in_fd, int out_fd,
                                              std::string* trouble = nullptr);

class Console {
 public:
  explicit Console(std::unique_ptr<ConsoleFront> front = MakeHeadlessFront());
  ~Console();

  Screen& screen() { return screen_; }
  const Screen& screen() const { return screen_; }
  KeyQueue& keys() { return keys_; }

  // True when a key waits. Asks the front for new keys now and then (at most
  // every few milliseconds), so that it costs nothing on a hot loop.
  bool KeyWaiting();
  // The next key code; 0 when none waits.
  uint8_t ReadKey();
  // Asks the front for new keys now.
  void PumpKeys();

  // Pushes the model to the front and rings the bell for BELs written since.
  void Draw();

  // Reads a line with editing (BS or DEL erases, the cursor keys, Home, End
  // and Delete edit; CR ends; printable characters up to max_length are
  // kept), echoing on the screen, waiting through the clock.
  // Returns nothing when the sysop leaves the question with ESC or Ctrl-C
  // (the cursor then goes to the next line) or when the wait was cut short
  // by a stop signal or a hang-up (the signal flags tell which).
  std::optional<std::string> ReadLine(Clock& clock, int max_length = 255);

  // Puts another front in place and draws the whole model on it.
  void SetFront(std::unique_ptr<ConsoleFront> front);
  // Takes the front out as it is (not restored), leaving a headless one, so
  // that it can be wrapped and put back.
  std::unique_ptr<ConsoleFront> ReleaseFront();

  int WakeFd() const { return front_->WakeFd(); }
  bool Shows() const { return front_->Shows(); }
  int DrawDueInMs() const { return front_->DrawDueInMs(); }
  // Gives the terminal back (idempotent).
  void Restore();

 private:
  std::unique_ptr<ConsoleFront> front_;
  Screen screen_;
  KeyQueue keys_;
  // Takes one typed key into the line being edited.
  void EditLine(LineEditor& editor, uint8_t key, size_t max_length);
  bool DrawPending() const;

  int bells_drawn_ = 0;
  int64_t last_pump_ms_ = -1;
  // What the front shows of the cursor, so that Draw skips a front with
  // nothing new to show.
  int drawn_column_ = -1;
  int drawn_row_ = -1;
  CursorShape drawn_shape_ = CursorShape::kUnderline;
};

}  // namespace kiv::platform

namespace kiv::platform {

class Line;

// The sysop's terminal. For a local session: the process's own terminal when
// standard input and output are one and TERM describes it; otherwise headless,
// and trouble (when given) says why ("standard input is not a terminal",
// "TERM=xterm-kitty is unknown"). For a remote caller: /dev/tty when it opens
// and is not the caller's line (a BBS that runs the door on a pseudo-terminal
// makes /dev/tty the caller's line, and nothing local may reach it), else
// headless.
std::unique_ptr<ConsoleFront> OpenSysopFront(bool local_session, const Line* caller_line,
                                             std::string* trouble = nullptr);

}  // namespace kiv::platform
