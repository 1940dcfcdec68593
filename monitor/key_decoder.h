// What the sysop types in kivmon's window, as the door's keyboard would give
// it: DOS key codes, an extended key as 0 and its scan code. The terminal
// sends function and cursor keys as escape sequences (xterm's, the VT220's
// and the Linux console's forms are all known; modifiers are ignored) and
// text as UTF-8, which becomes CP437 where it has the character.
#pragma once

#include <string>
#include <string_view>

#include "platform/utf8_codec.h"

namespace kiv::monitor {

// Ctrl-]: leaves the window; the session goes on.
constexpr char kDetachKey = 0x1D;

// How long a lone ESC waits for the rest of a sequence before it counts as
// the ESC key. A terminal sends a whole sequence in one write, so this only
// has to cover a slow link.
constexpr int kEscapeWaitMs = 80;

class KeyDecoder {
 public:
  // The key codes of the bytes that came; a sequence cut between two calls
  // is joined. Nothing after the detach key is decoded.
  std::string Feed(std::string_view bytes);
  // A sequence is under way: the caller waits kEscapeWaitMs for more and
  // then calls Expire().
  bool Pending() const { return !sequence_.empty(); }
  // The wait is over: a lone ESC is the ESC key (27), and the bytes of a
  // sequence that never finished count as typed after it.
  std::string Expire();
  bool detached() const { return detached_; }

 private:
  void Take(char byte, std::string& keys);
  void TakeText(char byte, std::string& keys);
  void TakeSequenceByte(char byte, std::string& keys);
  void Finish(char final_byte, std::string& keys);

  std::string sequence_;  // ESC and what followed it so far
  platform::Utf8Codec text_;
  bool detached_ = false;
};

}  // namespace kiv::monitor
