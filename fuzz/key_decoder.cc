// kivmon's key decoder on any bytes from the sysop's terminal. The first
// byte sets the size of the pieces they come in. Fed in pieces, the decoder
// gives the keys that one piece gives: a sequence cut between two reads is
// joined. The same pieces with the escape wait run out after each show that
// the wait's end leaves the key codes whole: an extended key's 0 is always
// followed by its scan code. A NUL typed (Ctrl-@) is passed on as a 0 of its
// own, so that check is made of input without one.
#include "monitor/key_decoder.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.h"

namespace {

using kiv::monitor::KeyDecoder;

// Every key as the door's keyboard gives it: a 0 has its scan code after it.
bool WholeKeys(const std::string& keys) {
  for (size_t at = 0; at < keys.size(); ++at) {
    if (keys[at] == '\0' && ++at == keys.size()) return false;
  }
  return true;
}

std::string Decode(std::string_view bytes, size_t piece, bool expire_between) {
  const bool typed_nul = bytes.find('\0') != std::string_view::npos;
  KeyDecoder decoder;
  std::string keys;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    keys += decoder.Feed(bytes.substr(at, piece));
    if (expire_between && decoder.Pending()) keys += decoder.Expire();
  }
  if (decoder.Pending()) keys += decoder.Expire();
  if (decoder.Pending() || (!typed_nul && !WholeKeys(keys))) std::abort();
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const size_t piece = kiv::fuzz::TakeByte(bytes) % 16 + 1;
  if (Decode(bytes, bytes.size() + 1, false) != Decode(bytes, piece, false)) std::abort();
  Decode(bytes, piece, true);
  return 0;
}
