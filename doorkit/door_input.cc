// The door's input. The key wait is a poll of both sides; every poll also
// tests the carrier, and the poll counter spreads the periodic work: the time
// slice is given back on polls 99, 199, .. 999 that find no key, and the
// status line (with the time limit) is updated once every 1001 polls.
#include "doorkit/door_input.h"

#include <cstdint>

#include "doorkit/comm.h"
#include "doorkit/door_output.h"
#include "doorkit/door_session.h"
#include "doorkit/environment.h"
#include "doorkit/status_line.h"
#include "doorkit/sysop_keys.h"
#include "platform/console.h"
#include "platform/program_end.h"

namespace kiv::door {

namespace {

constexpr size_t kMaxLine = 255;
constexpr int kTimeSliceEvery = 100;
constexpr int kStatusCycle = 1000;  // the counter runs 0..1000: 1001 polls a cycle

constexpr char kCtrlA = 1;
constexpr char kCtrlN = 14;
constexpr char kBackspace = 8;
constexpr char kTab = 9;
constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;

// Control characters other than BS, TAB and CR, and everything above the
// printable ASCII range, are stored and echoed as a period. A UTF-8 caller's
// characters from 0x80 up are the exception: the comm layer decoded them from
// what the caller typed (anything malformed became '?'), so they are text.
char FilterLineChar(char ch) {
  auto c = static_cast<unsigned char>(ch);
  if (ch == kBackspace || ch == kTab || ch == kCarriageReturn) return ch;
  if (c >= 32 && c <= 126) return ch;
  if (c >= 0x80 && Config().Utf8 && State().LastKeyRemote) return ch;
  return '.';
}

}  // namespace

// A terminal that ends its lines with CR LF sends one line end: the LF right
// after a CR is dropped here, where the key wait and the RIP query both read,
// however late it arrives. A lone LF is passed on.
bool RemoteGetChar(char& ch) {
  DoorState& s = State();
  for (;;) {
    if (!CommCharAvailable()) return false;
    ch = CommReadChar();
    bool after_cr = s.RemoteCrSeen;
    s.RemoteCrSeen = ch == kCarriageReturn;
    if (!(after_cr && ch == kLineFeed)) return true;
  }
}

char ReadLocalKey() {
  platform::Console& console = LocalConsole();
  auto key = static_cast<char>(console.ReadKey());
  if (key != 0) return key;
  // An extended key: the scan code follows; it goes to the sysop, never to
  // the caller.
  if (!console.KeyWaiting()) return 0;
  return HandleSysopKey(console.ReadKey());
}

char PollInput() {
  const DoorConfig& config = Config();
  DoorState& state = State();
  // SIGTERM is an orderly stop. A hang-up in a local session closed the
  // sysop's own terminal: with no carrier to test, it ends the door here (the
  // idle wait no longer sleeps once a hang-up is flagged).
  if (platform::StopSignalled() || (config.LocalMode && platform::HangupSignalled())) StopProgram();
  char key = 0;
  state.LastKeyRemote = false;
  if (!config.LocalMode) {
    if (!CommCarrier()) CarrierLostExit();
    char ch;
    if (RemoteGetChar(ch)) {
      key = ch;
      state.LastKeyRemote = true;
      NoteActivity();
    }
  }
  // A local key wins over a caller's character taken in the same poll.
  if (LocalConsole().KeyWaiting()) {
    key = ReadLocalKey();
    NoteActivity();
  }
  if (key == 0 && state.IdlePollCount % kTimeSliceEvery == kTimeSliceEvery - 1) ReleaseTimeSlice();
  state.IdlePollCount = static_cast<int16_t>(static_cast<uint16_t>(state.IdlePollCount) + 1);
  if (config.StatusLineOn) {
    if (state.IdlePollCount == 1) StatusUpdate();
    if (state.IdlePollCount > kStatusCycle) state.IdlePollCount = 0;
  }
  return key;
}

char DoorReadKey() {
  for (;;) {
    InactivityCheck();
    char key = PollInput();
    if (key != 0 && key != kCtrlA && key != kCtrlN) return key;
  }
}

bool DoorKeyPressed() {
  return (!Config().LocalMode && CommCharAvailable()) || LocalConsole().KeyWaiting();
}

std::string PopStackedCommand() {
  std::string& stacked = State().StackedInput;
  size_t semicolon = stacked.find(';');
  std::string command = stacked.substr(0, semicolon);
  stacked = semicolon == std::string::npos ? std::string() : stacked.substr(semicolon + 1);
  return command;
}

std::string DoorReadLine() {
  DoorState& s = State();
  if (!s.StackedInput.empty()) {
    std::string line = PopStackedCommand();
    if (!line.empty()) {
      DoorWrite(line);  // echoed as if typed
      DoorWriteLine("");
      return line;
    }
  }
  std::string line;
  char ch;
  do {
    ch = FilterLineChar(DoorReadKey());
    if (ch == kBackspace) {
      if (!line.empty()) {
        line.pop_back();
        DoorWrite("\b \b");
      }
    } else if (ch != kCarriageReturn) {
      if (line.size() < kMaxLine) line += ch;
      DoorWrite(std::string_view(&ch, 1));
    }
  } while (ch != kCarriageReturn);
  if (line.find(';') != std::string::npos) {
    s.StackedInput = line;
    line = PopStackedCommand();
  }
  DoorWriteLine("");
  return line;
}

}  // namespace kiv::door
