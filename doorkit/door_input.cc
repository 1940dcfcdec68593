// The door's input. The key wait is a poll of both sides; every poll also
// tests the carrier. A poll that finds no key gives the time slice back: it
// sleeps until input comes or the next time check is due (the status line's
// next second), so an idle door wakes about once a second and, once awake,
// does one round of work, not a hundred polls that can find nothing. The poll
// counter still brings the status line (with the time limit) up to date at
// the first poll of every 1001.
#include "doorkit/door_input.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "doorkit/comm.h"
#include "doorkit/door_output.h"
#include "doorkit/door_session.h"
#include "doorkit/environment.h"
#include "doorkit/status_line.h"
#include "doorkit/sysop_keys.h"
#include "platform/console.h"
#include "platform/idle.h"
#include "platform/keyboard.h"
#include "platform/line_editor.h"
#include "platform/program_end.h"

namespace kiv::door {

namespace {

constexpr size_t kMaxLine = 255;
constexpr int kStatusCycle = 1000;  // the counter runs 0..1000: 1001 polls a cycle

constexpr char kCtrlA = 1;
constexpr char kCtrlN = 14;
constexpr char kBackspace = 8;
constexpr char kTab = 9;
constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;
constexpr char kDelete = 127;

// Control characters other than BS, TAB and CR, and everything above the
// printable ASCII range, are stored and echoed as a period. A UTF-8 caller's
// characters from 0x80 up are the exception: the comm layer decoded them from
// what the caller typed (anything malformed became '?'), so they are text.
char FilterLineChar(char ch) {
  auto c = static_cast<unsigned char>(ch);
  // Today's terminals send DEL for the Backspace key.
  if (ch == kDelete) return kBackspace;
  if (ch == kBackspace || ch == kTab || ch == kCarriageReturn) return ch;
  if (c >= 32 && c <= 126) return ch;
  if (c >= 0x80 && Config().Utf8 && State().LastKeyRemote) return ch;
  return '.';
}

constexpr char kEscape = 27;
// Held bytes that have not become a whole sequence within this time were
// typed (a lone ESC): a terminal sends a key's sequence in one piece.
constexpr int kHeldInputMs = 150;
// The longest sleep of a door whose console nobody sees, on a line whose
// hang-up wakes it: the time limit's minute.
constexpr int kDetachedIdleMs = 60'000;
// A report later than this after the request is not waited for any more.
constexpr int kCursorReportLateMs = 10'000;
// No key's sequence is longer; a longer "sequence" was typed.
constexpr size_t kMaxSequence = 16;
// Input that holds no key for this long without a pause is no caller: a line
// that reads /dev/zero, a device that streams noise, a peer stuck sending
// negotiation or NULs. Its carrier counts as gone.
constexpr int64_t kKeylessInputLimitMs = 60'000;
// A pause longer than this ends such a run: it is longer than the idle
// wait's step, and a telnet client's keep-alive comes far more seldom.
constexpr int64_t kKeylessInputGapMs = 2'000;
// Once a run has lasted this long, the polls pause each time such input has
// brought another kKeylessBytesPerPause, so that the stream costs a few reads
// a pause rather than a whole core, while a flood the caller hung up after
// is still read through to its end within seconds; a caller's telnet
// answers or a function key's sequence never come to that.
constexpr int64_t kKeylessPaceAfterMs = 1'000;
constexpr int kKeylessPauseMs = 20;
constexpr uint64_t kKeylessBytesPerPause = 64 * 1024;

enum class SequenceMatch { kPrefix, kComplete, kNone };

// Whether bytes are (the start of) one escape sequence of the kinds a
// terminal's keys send and its reports use: CSI (ESC [, parameters and
// intermediates, one final byte) or SS3 (ESC O and one final byte).
SequenceMatch MatchSequence(std::string_view bytes) {
  auto in = [](char c, char low, char high) { return c >= low && c <= high; };
  if (bytes.size() > kMaxSequence) return SequenceMatch::kNone;
  if (bytes.size() < 2) return SequenceMatch::kPrefix;
  if (bytes[1] == 'O') {
    if (bytes.size() == 2) return SequenceMatch::kPrefix;
    return in(bytes[2], '@', '~') ? SequenceMatch::kComplete : SequenceMatch::kNone;
  }
  if (bytes[1] != '[') return SequenceMatch::kNone;
  for (size_t at = 2; at < bytes.size(); ++at) {
    const char c = bytes[at];
    if (in(c, '@', '~')) return at + 1 == bytes.size() ? SequenceMatch::kComplete : SequenceMatch::kNone;
    if (!in(c, ' ', '?')) return SequenceMatch::kNone;
  }
  return SequenceMatch::kPrefix;
}

// A whole sequence is a cursor-position report: ESC [ row ; col R.
bool IsCursorReport(std::string_view seq) {
  constexpr size_t kMaxDigits = 4;
  if (!seq.starts_with("\x1b[") || !seq.ends_with('R')) return false;
  const std::string_view body = seq.substr(2, seq.size() - 3);
  const size_t semicolon = body.find(';');
  if (semicolon == std::string_view::npos) return false;
  for (std::string_view number : {body.substr(0, semicolon), body.substr(semicolon + 1)}) {
    if (number.empty() || number.size() > kMaxDigits) return false;
    for (char c : number) {
      if (c < '0' || c > '9') return false;
    }
  }
  return true;
}

// The editing key a whole sequence stands for, as the PC keyboard's scan
// code; 0 for every other key or report, which is dropped. xterm's and the
// VT220's forms are both known, modifiers (ESC [ 1 ; 5 C) ignored.
uint8_t EditingKeyOf(std::string_view seq) {
  namespace scan = platform::scan;
  const char final = seq.back();
  if (final == '~') {
    const std::string_view number = seq.substr(2, seq.find_first_of(";~") - 2);
    struct Numbered {
      std::string_view number;
      uint8_t scan_code;
    };
    constexpr Numbered kNumbered[] = {{"1", scan::kHome}, {"3", scan::kDelete}, {"4", scan::kEnd},
                                      {"7", scan::kHome}, {"8", scan::kEnd}};
    for (const Numbered& n : kNumbered) {
      if (n.number == number) return n.scan_code;
    }
    return 0;
  }
  struct Lettered {
    char final;
    uint8_t scan_code;
  };
  constexpr Lettered kLettered[] = {{'A', scan::kUp},    {'B', scan::kDown}, {'C', scan::kRight},
                                    {'D', scan::kLeft},  {'H', scan::kHome}, {'F', scan::kEnd}};
  for (const Lettered& l : kLettered) {
    if (l.final == final) return l.scan_code;
  }
  return 0;
}

bool CursorReportAwaited() {
  const DoorState& s = State();
  return s.CursorReportUntilMs >= 0 && ReadMilliseconds() < s.CursorReportUntilMs;
}

void TypeCharacter(char ch) { State().TypedInput.push_back(DoorKey{ch, 0}); }

void ReleaseHeldInput() {
  DoorState& s = State();
  for (char ch : s.HeldInput) TypeCharacter(ch);
  s.HeldInput.clear();
}

// A whole sequence the caller's terminal sent: the awaited cursor report is
// noted (true), an editing key typed, anything else dropped.
bool TakeSequence(std::string_view seq) {
  DoorState& s = State();
  if (CursorReportAwaited() && IsCursorReport(seq)) {
    s.CursorReportSeen = true;
    s.CursorReportUntilMs = -1;
    return true;
  }
  if (const uint8_t scan_code = EditingKeyOf(seq); scan_code != 0) {
    s.TypedInput.push_back(DoorKey{0, scan_code});
  }
  return false;
}

// Moves what the caller sent into TypedInput until a key waits there, and
// turns escape sequences into keys on the way. Bytes that may still become a
// sequence stay held until they do, until they cannot, or until kHeldInputMs.
void FillTypedInput() {
  DoorState& s = State();
  while (s.TypedInput.empty()) {
    if (!s.HeldInput.empty() && ReadMilliseconds() - s.HeldSinceMs >= kHeldInputMs) {
      ReleaseHeldInput();
      return;
    }
    if (!CommCharAvailable()) return;
    const char byte = CommReadChar();
    // A NUL is no key: padding, the NUL of a telnet client's CR NUL, noise.
    if (byte == '\0') continue;
    if (s.HeldInput.empty() && byte != kEscape) {
      TypeCharacter(byte);
      return;
    }
    if (s.HeldInput.empty()) s.HeldSinceMs = ReadMilliseconds();
    s.HeldInput += byte;
    switch (MatchSequence(s.HeldInput)) {
      case SequenceMatch::kComplete: {
        const std::string seq = std::move(s.HeldInput);
        s.HeldInput.clear();
        // The reader learns of the report before what follows it.
        if (TakeSequence(seq)) return;
        break;
      }
      case SequenceMatch::kNone:
        // What was held was typed; the last byte may begin a sequence itself.
        s.HeldInput.pop_back();
        ReleaseHeldInput();
        if (byte == kEscape) {
          s.HeldInput = byte;
          s.HeldSinceMs = ReadMilliseconds();
        } else {
          TypeCharacter(byte);
        }
        break;
      case SequenceMatch::kPrefix:
        break;
    }
  }
}

bool RemoteKeyWaiting() {
  FillTypedInput();
  return !State().TypedInput.empty();
}

// The key wait's time slice: sleeps until input comes or the next time check
// is due (the status line's next second, the inactivity limit, a held byte's
// release), then brings the status line (and with it the time limit) up to
// date. A detached caller's door sleeps through the seconds nobody sees.
void IdleUntilDue() {
  const int64_t due = std::min(NextTimeCheckMs(), RemoteInputDueMs());
  const int64_t left = due - ReadMilliseconds();
  const int longest = WakeEachSecond() ? platform::kIdleWaitMs : kDetachedIdleMs;
  const int ms = static_cast<int>(std::clamp<int64_t>(left, 0, longest));
  platform::IdleWait(SessionClock(), LocalConsole(), ActiveLine(), ms);
  if (Config().StatusLineOn) StatusUpdate();
}

// Follows the input that reached the door since the last poll of the
// caller's side and held no key; a run of it that has gone on for
// kKeylessInputLimitMs ends the door as a lost carrier. True when the run
// is long enough, and has brought enough since the last pause, for the poll
// to pause.
bool KeylessInputPaced(bool caller_key) {
  DoorState& s = State();
  const uint64_t arrived = CommBytesArrived();
  const bool keyless = !caller_key && arrived != s.ArrivedSeen;
  s.ArrivedSeen = arrived;
  if (caller_key) s.KeylessSinceMs = -1;
  if (!keyless) return false;
  const int64_t now = ReadMilliseconds();
  if (s.KeylessSinceMs < 0 || now - s.KeylessLastMs > kKeylessInputGapMs) s.KeylessSinceMs = now;
  s.KeylessLastMs = now;
  if (now - s.KeylessSinceMs >= kKeylessInputLimitMs) {
    platform::AddEndNote("kiv: the caller's line sent a minute of input without a key: no caller");
    CarrierLostExit();
  }
  if (now - s.KeylessSinceMs < kKeylessPaceAfterMs) {
    s.ArrivedAtPause = arrived;
    return false;
  }
  if (arrived - s.ArrivedAtPause < kKeylessBytesPerPause) return false;
  s.ArrivedAtPause = arrived;
  return true;
}

// Keys that reach a single-key wait: Ctrl-A and Ctrl-N never do.
bool Deliverable(char key) { return key != 0 && key != kCtrlA && key != kCtrlN; }

// The line input's next key: a character, an extended key, or an empty key
// when text was written to the screen meanwhile (a warning, a chat), so that
// the line is drawn again at once.
DoorKey ReadLineKey() {
  const uint64_t written = State().TextWrites;
  for (;;) {
    InactivityCheck();
    const DoorKey key = PollKey();
    if (key.scan != 0 || Deliverable(key.ch)) return key;
    if (State().TextWrites != written) return {};
  }
}

// Something wrote over the line being typed: the prompt and the line again,
// on a fresh line, the cursor where it was.
void RedrawLine(const platform::LineEditor& editor, void (*prompt)()) {
  if (!DoorAtLineStart()) DoorWriteLine("");
  if (prompt) prompt();
  DoorWrite(editor.Redraw());
}

// Up and Down recall the lines entered before; the cursor keys, Home, End
// and Delete edit; a sysop's function key adds nothing.
void EditWithKey(platform::LineEditor& editor, uint8_t scan_code) {
  namespace scan = platform::scan;
  platform::LineHistory& history = State().History;
  std::string echo;
  if (scan_code == scan::kUp || scan_code == scan::kDown) {
    std::string shown;
    const bool moved = scan_code == scan::kUp ? history.Older(editor.text(), shown)
                                              : history.Newer(shown);
    if (moved) DoorWrite(editor.Replace(shown));
  } else if (editor.EditKey(scan_code, echo)) {
    DoorWrite(echo);
  }
}

}  // namespace

void AwaitCursorReport() {
  DoorState& s = State();
  s.CursorReportSeen = false;
  s.CursorReportUntilMs = ReadMilliseconds() + kCursorReportLateMs;
}

int64_t RemoteInputDueMs() {
  const DoorState& s = State();
  if (!s.TypedInput.empty() || CommInputBuffered()) return ReadMilliseconds();
  if (s.HeldInput.empty()) return INT64_MAX;
  return s.HeldSinceMs + kHeldInputMs;
}

// A terminal that ends its lines with CR LF sends one line end: the LF right
// after a CR is dropped here, where the key wait and the RIP query both read,
// however late it arrives. A lone LF is passed on.
bool RemoteGetKey(DoorKey& key) {
  DoorState& s = State();
  for (;;) {
    if (!RemoteKeyWaiting()) return false;
    const DoorKey next = s.TypedInput.front();
    s.TypedInput.pop_front();
    const bool after_cr = s.RemoteCrSeen;
    s.RemoteCrSeen = next.scan == 0 && next.ch == kCarriageReturn;
    if (after_cr && next.scan == 0 && next.ch == kLineFeed) continue;
    key = next;
    return true;
  }
}

bool RemoteGetChar(char& ch) {
  DoorKey key;
  while (RemoteGetKey(key)) {
    if (key.scan == 0) {
      ch = key.ch;
      return true;
    }
  }
  return false;
}

DoorKey ReadLocalKey() {
  platform::Console& console = LocalConsole();
  auto key = static_cast<char>(console.ReadKey());
  if (key != 0) return DoorKey{key, 0};
  // An extended key: the scan code follows. A function key goes to the
  // sysop, never to the caller; an editing key edits the line being typed.
  if (!console.KeyWaiting()) return {};
  const uint8_t scan_code = console.ReadKey();
  return DoorKey{HandleSysopKey(scan_code), scan_code};
}

DoorKey PollKey() {
  const DoorConfig& config = Config();
  DoorState& state = State();
  // SIGTERM is an orderly stop. A hang-up in a local session closed the
  // sysop's own terminal: with no carrier to test, it ends the door here (the
  // idle wait no longer sleeps once a hang-up is flagged).
  if (platform::StopSignalled() || (config.LocalMode && platform::HangupSignalled()))
    SignalStopExit();
  DoorKey key;
  // Whether a key came in, whatever it is (one the line input drops, Ctrl-A,
  // included): the next may wait already, so the poll gives no time slice.
  bool took_input = false;
  bool paced = false;
  state.LastKeyRemote = false;
  if (!config.LocalMode && !CommCarrier()) CarrierLostExit();
  // The idle wait's flush may have given up on a caller who reads nothing.
  if (!config.LocalMode && CommOutputAbandoned()) OutputBlockedExit();
  // A local key goes first; the caller's waits for the next poll.
  if (LocalConsole().KeyWaiting()) {
    key = ReadLocalKey();
    took_input = true;
    NoteLocalKey();
  } else if (!config.LocalMode) {
    if (RemoteGetKey(key)) {
      took_input = true;
      state.LastKeyRemote = true;
      NoteActivity();
    }
    paced = KeylessInputPaced(took_input);
  }
  state.IdlePollCount = static_cast<int16_t>(static_cast<uint16_t>(state.IdlePollCount) + 1);
  if (config.StatusLineOn) {
    if (state.IdlePollCount == 1) StatusUpdate();
    if (state.IdlePollCount > kStatusCycle) state.IdlePollCount = 0;
  }
  // After the status update, so that the first wait of a key wait shows the
  // status line before it sleeps. The pause wakes only for the keyboard: the
  // line is readable all the time.
  if (paced) DoorDelay(kKeylessPauseMs);
  if (!took_input) IdleUntilDue();
  return key;
}

char PollInput() { return PollKey().ch; }

char DoorReadKey() {
  for (;;) {
    InactivityCheck();
    const char key = PollKey().ch;
    if (Deliverable(key)) return key;
  }
}

bool DoorKeyPressed() {
  return (!Config().LocalMode && RemoteKeyWaiting()) || LocalConsole().KeyWaiting();
}

std::string PopStackedCommand() {
  std::string& stacked = State().StackedInput;
  size_t semicolon = stacked.find(';');
  std::string command = stacked.substr(0, semicolon);
  stacked = semicolon == std::string::npos ? std::string() : stacked.substr(semicolon + 1);
  return command;
}

std::string DoorReadLine(void (*prompt)()) {
  DoorState& s = State();
  if (!s.StackedInput.empty()) {
    std::string line = PopStackedCommand();
    if (!line.empty()) {
      DoorWrite(line);  // echoed as if typed
      DoorWriteLine("");
      return line;
    }
  }
  platform::LineEditor editor(kMaxLine);
  s.History.StartBrowsing();
  for (;;) {
    const uint64_t drawn = s.TextWrites;
    const DoorKey key = ReadLineKey();
    if (s.TextWrites != drawn) RedrawLine(editor, prompt);
    if (key.scan != 0) {
      EditWithKey(editor, key.scan);
      continue;
    }
    if (key.ch == 0) continue;  // only the redraw
    const char ch = FilterLineChar(key.ch);
    if (ch == kCarriageReturn) break;
    DoorWrite(ch == kBackspace ? editor.Backspace() : editor.Insert(ch));
  }
  std::string line = editor.text();
  s.History.Add(line);
  if (line.find(';') != std::string::npos) {
    s.StackedInput = line;
    line = PopStackedCommand();
  }
  DoorWriteLine("");
  return line;
}

}  // namespace kiv::door
