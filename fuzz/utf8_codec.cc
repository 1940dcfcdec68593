// The UTF-8 codec on any bytes: a caller's bytes decode the same cut anywhere
// (the first byte sets the size of the pieces), and any CP437 text encoded
// for the caller decodes back to itself.
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/utf8_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kiv;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const size_t piece = fuzz::TakeByte(bytes) % 8 + 1;

  platform::Utf8Codec whole, cut;
  std::string whole_text, cut_text;
  whole.Decode(bytes, whole_text);
  for (size_t at = 0; at < bytes.size(); at += piece) cut.Decode(bytes.substr(at, piece), cut_text);
  if (whole_text != cut_text) std::abort();

  platform::Utf8Codec codec;
  std::string utf8, back;
  codec.Encode(bytes, utf8);
  codec.Decode(utf8, back);
  if (back != bytes) std::abort();
  return 0;
}
