// An escape sequence is ESC '[' (CSI) or ESC 'O' (SS3), parameter bytes
// (digits and ';'), and a final byte. The Linux console's F1..F5 are ESC '['
// '[' and a letter. ESC followed by anything else is the ESC key and then
// that key (Alt held down).
#include "monitor/key_decoder.h"

#include <cstdint>

#include "platform/keyboard.h"

namespace kiv::monitor {

namespace {

namespace scan = platform::scan;

constexpr char kEscape = 0x1B;

bool IsParameter(char byte) { return byte >= 0x20 && byte <= 0x3F; }
bool IsFinal(char byte) { return byte >= 0x40 && byte <= 0x7E; }

// The scan code of a cursor key or F1..F4 by its final byte, the same after
// CSI and SS3; 0 for a final the door has no key for.
uint8_t ScanOfFinal(char final_byte) {
  switch (final_byte) {
    case 'A': return scan::kUp;
    case 'B': return scan::kDown;
    case 'C': return scan::kRight;
    case 'D': return scan::kLeft;
    case 'H': return scan::kHome;
    case 'F': return scan::kEnd;
    case 'P': case 'Q': case 'R': case 'S': return scan::FunctionKey(final_byte - 'P' + 1);
    default: return 0;
  }
}

// The scan code of CSI n '~' by its number n (the VT220 editing and function
// keys); 0 for a number the door has no key for.
uint8_t ScanOfTilde(int n) {
  switch (n) {
    case 1: case 7: return scan::kHome;
    case 2: return scan::kInsert;
    case 3: return scan::kDelete;
    case 4: case 8: return scan::kEnd;
    case 5: return scan::kPageUp;
    case 6: return scan::kPageDown;
    default: break;
  }
  if (n >= 11 && n <= 15) return scan::FunctionKey(n - 10);  // F1..F5
  if (n >= 17 && n <= 21) return scan::FunctionKey(n - 11);  // F6..F10
  return 0;
}

// The first number of a parameter run ("18;5" gives 18); 0 when there is none.
int FirstParameter(std::string_view parameters) {
  int n = 0;
  for (char c : parameters) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    if (n > 1000) break;
  }
  return n;
}

void PushExtended(uint8_t scan_code, std::string& keys) {
  if (scan_code == 0) return;  // a key the door does not know: nothing sent
  keys.push_back('\0');
  keys.push_back(static_cast<char>(scan_code));
}

}  // namespace

std::string KeyDecoder::Feed(std::string_view bytes) {
  std::string keys;
  for (char byte : bytes) {
    if (detached_) break;
    Take(byte, keys);
  }
  return keys;
}

std::string KeyDecoder::Expire() {
  std::string keys;
  if (sequence_.empty()) return keys;
  std::string left = sequence_.substr(1);
  sequence_.clear();
  keys.push_back(kEscape);
  for (char byte : left) TakeText(byte, keys);
  return keys;
}

void KeyDecoder::Take(char byte, std::string& keys) {
  if (!sequence_.empty()) {
    TakeSequenceByte(byte, keys);
  } else if (byte == kEscape) {
    sequence_.push_back(byte);
  } else {
    TakeText(byte, keys);
  }
}

void KeyDecoder::TakeText(char byte, std::string& keys) {
  switch (byte) {
    case kDetachKey:
      detached_ = true;
      return;
    case '\0':  // Ctrl-@: the door would read the next key as a scan code
      return;
    case 0x7F:  // the terminal's Backspace, as DEL
    case 0x08:
      keys.push_back(0x08);
      return;
    default:
      text_.Decode(std::string_view(&byte, 1), keys);
  }
}

void KeyDecoder::TakeSequenceByte(char byte, std::string& keys) {
  if (sequence_.size() == 1) {  // the byte after ESC says what follows
    if (byte == '[' || byte == 'O') {
      sequence_.push_back(byte);
      return;
    }
    sequence_.clear();
    keys.push_back(kEscape);
    Take(byte, keys);  // another ESC starts afresh
    return;
  }
  if (sequence_ == "\x1b[" && byte == '[') {
    sequence_.push_back(byte);
    return;
  }
  if (sequence_ == "\x1b[[") {
    sequence_.clear();
    if (byte >= 'A' && byte <= 'E') PushExtended(scan::FunctionKey(byte - 'A' + 1), keys);
    return;
  }
  if (IsParameter(byte) && sequence_.size() < 16) {
    sequence_.push_back(byte);
    return;
  }
  if (!IsFinal(byte)) {  // no sequence after all: dropped, the byte counts
    sequence_.clear();
    Take(byte, keys);
    return;
  }
  Finish(byte, keys);
}

void KeyDecoder::Finish(char final_byte, std::string& keys) {
  std::string_view parameters = std::string_view(sequence_).substr(2);
  const bool csi = sequence_[1] == '[';
  sequence_.clear();
  if (csi && final_byte == '~') {
    PushExtended(ScanOfTilde(FirstParameter(parameters)), keys);
  } else {
    PushExtended(ScanOfFinal(final_byte), keys);
  }
}

}  // namespace kiv::monitor
