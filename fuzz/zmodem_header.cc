// The Zmodem header search on any bytes from the peer: headers are searched
// for and read until the search gives up, times out or the line drops. The
// first byte says whether the link is CRC-32 and sets how patient a read is.
#include <cstdlib>

#include "zmodem/framing.h"
#include "zmodem_peer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kiv;
  using zmodem::Got;
  if (size > fuzz::ZmodemPeer::kMaxInput) return -1;
  fuzz::ZmodemPeer peer(data, size);
  zmodem::Zm().UseCrc32 = (peer.modes() & 1) != 0;
  zmodem::Zm().RxTimeout = static_cast<int16_t>(peer.modes() >> 1);
  for (size_t reads = 0;; ++reads) {
    if (peer.TooManyReads(reads)) std::abort();
    zmodem::ZHeader header{};
    const zmodem::ZResult got = zmodem::ZReceiveHeader(header);
    peer.DrainSent();
    if (got.got == Got::kNoCarrier || got.got == Got::kTimeout) break;
  }
  return 0;
}
