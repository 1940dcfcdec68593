// The console joins the screen model, the key queue and a front. Keys are
// pulled from the front at most every few milliseconds (the time comes from
// the vDSO-backed monotonic clock, not a system call), and the model is pushed
// to the front only when something the front shows has changed.
#include "platform/console.h"

#include <chrono>
#include <utility>

#include "platform/clock.h"
#include "platform/line_editor.h"
#include "platform/program_end.h"

namespace kiv::platform {

namespace {

// How often KeyWaiting asks the front for keys.
constexpr int64_t kPumpIntervalMs = 5;
// How long ReadLine sleeps between looks at the keyboard; a key wakes it early.
constexpr int kLineWaitMs = 20;

constexpr uint8_t kCtrlC = 3;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kEscape = 27;
constexpr uint8_t kEnter = 13;
constexpr uint8_t kDelete = 127;

int64_t MonotonicMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

class HeadlessFront : public ConsoleFront {
 public:
  void Draw(const Screen&) override {}
  void ReadKeys(KeyQueue&) override {}
  int WakeFd() const override { return -1; }
  bool Shows() const override { return false; }
  void Beep() override {}
  void Restore() override {}
};

}  // namespace

std::unique_ptr<ConsoleFront> MakeHeadlessFront() { return std::make_unique<HeadlessFront>(); }

Console::Console(std::unique_ptr<ConsoleFront> front)
    : front_(front ? std::move(front) : MakeHeadlessFront()) {}

Console::~Console() { Restore(); }

bool Console::KeyWaiting() {
  if (keys_.Waiting()) return true;
  int64_t now = MonotonicMs();
  if (last_pump_ms_ < 0 || now - last_pump_ms_ >= kPumpIntervalMs) {
    front_->ReadKeys(keys_);
    last_pump_ms_ = now;
  }
  return keys_.Waiting();
}

uint8_t Console::ReadKey() { return KeyWaiting() ? keys_.Pop() : 0; }

void Console::PumpKeys() {
  front_->ReadKeys(keys_);
  last_pump_ms_ = MonotonicMs();
}

bool Console::DrawPending() const {
  return screen_.AnyChanged() || screen_.bells() != bells_drawn_ ||
         screen_.cursor_column() != drawn_column_ || screen_.cursor_row() != drawn_row_ ||
         screen_.cursor_shape() != drawn_shape_ || front_->DrawDueInMs() == 0;
}

void Console::Draw() {
  if (!DrawPending()) return;
  front_->Draw(screen_);
  screen_.ClearChanged();
  drawn_column_ = screen_.cursor_column();
  drawn_row_ = screen_.cursor_row();
  drawn_shape_ = screen_.cursor_shape();
  if (screen_.bells() != bells_drawn_) {
    // Bells written between two draws sound as one: a terminal merges them anyway.
    front_->Beep();
    bells_drawn_ = screen_.bells();
  }
}

void Console::EditLine(LineEditor& editor, uint8_t key, size_t max_length) {
  if (key == kBackspace || key == kDelete) {
    screen_.Write(editor.Backspace());
  } else if (key >= 0x20 && editor.text().size() < max_length) {
    screen_.Write(editor.Insert(static_cast<char>(key)));
  }
}

std::optional<std::string> Console::ReadLine(Clock& clock, int max_length) {
  size_t max = max_length > 0 ? static_cast<size_t>(max_length) : 0;
  LineEditor editor(max);
  for (;;) {
    while (KeyWaiting()) {
      uint8_t key = ReadKey();
      std::string echo;
      if (key == 0) {
        // An extended key: the cursor keys, Home, End and Delete edit.
        if (editor.EditKey(ReadKey(), echo)) screen_.Write(echo);
      } else if (key == kEnter) {
        screen_.NewLine();
        Draw();
        return editor.text();
      } else if (key == kEscape || key == kCtrlC) {
        screen_.NewLine();
        Draw();
        return std::nullopt;
      } else {
        EditLine(editor, key, max);
      }
    }
    Draw();
    if (StopSignalled() || HangupSignalled()) return std::nullopt;
    int wake_fd = WakeFd();
    if (wake_fd >= 0) {
      const int fds[] = {wake_fd};
      clock.Sleep(kLineWaitMs, fds);
    } else {
      clock.Sleep(kLineWaitMs);
    }
    if (StopSignalled() || HangupSignalled()) return std::nullopt;
    PumpKeys();
  }
}

void Console::SetFront(std::unique_ptr<ConsoleFront> front) {
  front_->Restore();
  front_ = front ? std::move(front) : MakeHeadlessFront();
  screen_.MarkAllChanged();
  last_pump_ms_ = -1;
  Draw();
}

std::unique_ptr<ConsoleFront> Console::ReleaseFront() {
  std::unique_ptr<ConsoleFront> front = std::exchange(front_, MakeHeadlessFront());
  last_pump_ms_ = -1;
  return front;
}

void Console::Restore() { front_->Restore(); }

}  // namespace kiv::platform
