// What a reading operation of the frame layer brings back: a byte, the frame
// type of a good header, the end of a good subpacket, or why none of these
// came. Each reading operation says which of them it can give.
#pragma once

#include <cstdint>
#include <ostream>

#include "zmodem/zmodem_state.h"

namespace kiv::zmodem {

enum class Got : uint8_t {
  kByte,          // value: the byte
  kFrame,         // value: the frame type
  kSubpacketEnd,  // value: the terminator, kZCRCE..kZCRCW
  kCancel,        // the peer cancelled (CANs, a ZCAN header) or ESC on the local keyboard
  kError,         // a bad check, escape or hex digit, too much garbage, a subpacket too long
  kTimeout,       // nothing arrived in time
  kNoCarrier,     // carrier detect is down
};

struct ZResult {
  Got got = Got::kError;
  uint8_t value = 0;  // with kByte, kFrame and kSubpacketEnd

  bool operator==(const ZResult&) const = default;
  bool IsByte() const { return got == Got::kByte; }
  bool IsFrame() const { return got == Got::kFrame; }
  bool IsFrame(uint8_t type) const { return got == Got::kFrame && value == type; }
  bool IsSubpacketEnd() const { return got == Got::kSubpacketEnd; }
};

constexpr ZResult ZByte(uint8_t byte) { return {Got::kByte, byte}; }
constexpr ZResult ZFrame(uint8_t type) { return {Got::kFrame, type}; }
constexpr ZResult ZEnd(uint8_t terminator) { return {Got::kSubpacketEnd, terminator}; }

inline constexpr ZResult ZResultCancel{Got::kCancel};
inline constexpr ZResult ZResultError{Got::kError};
inline constexpr ZResult ZResultTimeout{Got::kTimeout};
inline constexpr ZResult ZResultNoCarrier{Got::kNoCarrier};
inline constexpr ZResult ZEndCrcE = ZEnd(kZCRCE);
inline constexpr ZResult ZEndCrcG = ZEnd(kZCRCG);
inline constexpr ZResult ZEndCrcQ = ZEnd(kZCRCQ);
inline constexpr ZResult ZEndCrcW = ZEnd(kZCRCW);

// For test failures: "byte 0x41", "frame 9", "end 'k'", "timeout".
std::ostream& operator<<(std::ostream& out, const ZResult& result);

}  // namespace kiv::zmodem
