// The Zmodem data-subpacket reader on any bytes from the peer: subpackets are
// read until one fails for want of bytes. The first byte picks the check
// (CRC-16 after an 'A' or 'B' header, CRC-32 after 'C') and the most a
// subpacket may hold.
#include <array>
#include <cstdlib>

#include "zmodem/framing.h"
#include "zmodem_peer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kiv;
  using zmodem::Got;
  if (size > fuzz::ZmodemPeer::kMaxInput) return -1;
  fuzz::ZmodemPeer peer(data, size);
  constexpr char kKinds[] = {'A', 'B', 'C', 'C'};
  constexpr int kLengths[] = {0, 1, 16, 64, 1024, 1024, 8192, zmodem::kRxBufferSize};
  const int max_length = kLengths[(peer.modes() >> 2) & 7];
  std::array<uint8_t, zmodem::kRxBufferSize> buffer{};
  for (size_t reads = 0;; ++reads) {
    if (peer.TooManyReads(reads)) std::abort();
    zmodem::Zm().RxFrameKind = static_cast<uint8_t>(kKinds[peer.modes() & 3]);
    const zmodem::ZResult got = zmodem::ZReceiveData(buffer.data(), max_length);
    if (zmodem::Zm().RxCount > max_length) std::abort();
    peer.DrainSent();
    if (got.got == Got::kNoCarrier || got.got == Got::kTimeout) break;
  }
  return 0;
}
