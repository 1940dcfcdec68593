// kivmon's window on what a door sends: the bytes from the node's socket are
// decoded as the connection decodes them (a bad frame ends the window) and
// each message is applied to the window's picture, whose output for the
// terminal is taken after every piece read that brought one. The first byte sets the piece
// size, the terminal's height (25 rows, or room for the footer) and whether
// the terminal is resized halfway. The output is always UTF-8, and once
// taken nothing more is owed until something changes.
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "monitor/window.h"
#include "platform/monitor_protocol.h"

namespace {

// Whole UTF-8 sequences of 1 to 4 bytes (overlong forms are not looked for).
bool IsUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t length = lead < 0x80         ? 1
                          : (lead >> 5) == 6  ? 2
                          : (lead >> 4) == 14 ? 3
                          : (lead >> 3) == 30 ? 4
                                              : 0;
    if (length == 0 || at + length > text.size()) return false;
    for (size_t i = 1; i < length; ++i) {
      if ((static_cast<unsigned char>(text[at + i]) >> 6) != 2) return false;
    }
    at += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kiv;
  std::string_view door(reinterpret_cast<const char*>(data), size);
  const uint8_t modes = fuzz::TakeByte(door);
  const size_t piece = (modes & 15) * 97 + 1;
  const int rows = (modes & 16) ? 26 : 25;
  const size_t resize_at = (modes & 32) ? door.size() / 2 : door.size() + 1;

  monitor::WindowPicture picture(7, rows);
  platform::MonitorDecoder decoder;
  bool resized = false;
  for (size_t at = 0; at < door.size() && !decoder.failed(); at += piece) {
    const std::string_view bytes = door.substr(at, piece);
    decoder.Feed(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    bool ended = false, changed = false;
    while (auto message = decoder.Next()) {
      changed = true;
      if ((ended = picture.Apply(*message).has_value())) break;
    }
    if (!resized && at >= resize_at) {
      picture.Resized(rows + 10);
      resized = changed = true;
    }
    if (!changed) continue;  // a read without a whole message changes nothing
    if (!IsUtf8(picture.TakeOutput()) || !picture.TakeOutput().empty()) std::abort();
    if (ended) break;
  }
  return 0;
}
