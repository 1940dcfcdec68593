// The telnet codec on any bytes from a caller: decoding cut anywhere gives
// what decoding in one piece gives (the caller's window size too), and the
// data decoded encodes for the wire.
// The first byte sets the size of the pieces.
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/telnet_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kiv;
  std::string_view wire(reinterpret_cast<const char*>(data), size);
  const size_t piece = fuzz::TakeByte(wire) % 16 + 1;

  platform::TelnetCodec whole, cut;
  std::string whole_reply = whole.Start(), cut_reply = cut.Start();
  std::string whole_data, cut_data;
  whole.Decode(wire, whole_data, whole_reply);
  for (size_t at = 0; at < wire.size(); at += piece)
    cut.Decode(wire.substr(at, piece), cut_data, cut_reply);
  if (whole_data != cut_data || whole_reply != cut_reply) std::abort();
  if (whole.CallerBinary() != cut.CallerBinary() || whole.DoorBinary() != cut.DoorBinary())
    std::abort();
  if (whole.CallerWindow() != cut.CallerWindow()) std::abort();

  std::string out;
  whole.Encode(whole_data, out);
  if (out.size() < whole_data.size()) std::abort();
  return 0;
}
