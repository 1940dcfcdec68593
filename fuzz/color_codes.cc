// The colour-code interpreter on any text, sent to a remote caller: the first
// byte gives the caller's graphics (any number, named or not), UTF-8 or not
// and the colours last sent; the rest is the text.
#include <sys/socket.h>

#include <string>
#include <string_view>

#include "doorkit/door_session.h"
#include "doorkit/graphics_mode.h"
#include "fuzz_support.h"
#include "shell/color_codes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kiv;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const uint8_t modes = fuzz::TakeByte(text);
  testing::DoorFixture door;
  door::WritableConfig().GraphicsMode = static_cast<door::GraphicsMode>(modes & 7);
  door::WritableConfig().Utf8 = (modes & 8) != 0;
  door::WritableConfig().TimeLeft = 60;
  testing::LinePair line;
  line.ConnectCaller();
  door::State().RemoteForeground = modes >> 4;
  fuzz::Survive([&] {
    shell::WriteColorCoded(text);
    line.Received();
  });
  return 0;
}
