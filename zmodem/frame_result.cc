#include "zmodem/frame_result.h"

#include <ios>

namespace kiv::zmodem {

std::ostream& operator<<(std::ostream& out, const ZResult& result) {
  const unsigned value = result.value;
  switch (result.got) {
    case Got::kByte:
      return out << "byte 0x" << std::hex << value << std::dec;
    case Got::kFrame:
      return out << "frame " << value;
    case Got::kSubpacketEnd:
      return out << "end '" << static_cast<char>(value) << "'";
    case Got::kCancel:
      return out << "cancel";
    case Got::kError:
      return out << "error";
    case Got::kTimeout:
      return out << "timeout";
    case Got::kNoCarrier:
      return out << "no carrier";
  }
  return out << "?";
}

}  // namespace kiv::zmodem
