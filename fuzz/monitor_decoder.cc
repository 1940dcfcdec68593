// The monitor decoder on any bytes from a client: decoding cut anywhere gives
// the messages and the failure that decoding in one piece gives, and every
// message decoded encodes to a frame that decodes to it again. The first byte
// sets the size of the pieces.
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/monitor_protocol.h"

namespace {

using kiv::platform::MonitorDecoder;
using kiv::platform::MonitorMessage;

std::vector<MonitorMessage> Drain(MonitorDecoder& decoder, std::vector<MonitorMessage> into) {
  while (auto message = decoder.Next()) into.push_back(*message);
  return into;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kiv;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t piece = fuzz::TakeByte(text) % 32 + 1;
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());

  MonitorDecoder whole, cut;
  whole.Feed(bytes);
  std::vector<MonitorMessage> whole_messages = Drain(whole, {});
  std::vector<MonitorMessage> cut_messages;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    cut.Feed(bytes.subspan(at, std::min(piece, bytes.size() - at)));
    cut_messages = Drain(cut, std::move(cut_messages));
  }
  if (whole_messages != cut_messages || whole.failed() != cut.failed()) std::abort();

  for (const MonitorMessage& message : whole_messages) {
    MonitorDecoder again;
    again.Feed(platform::EncodeMonitorMessage(message));
    auto back = again.Next();
    if (!back || *back != message || again.Next() || again.failed()) std::abort();
  }
  return 0;
}
