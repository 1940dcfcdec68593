// The Zmodem sender: offers one file to the caller's receiver and streams it.
#pragma once

#include <cstdint>
#include <string>

namespace kiv::zmodem {

// True when the port opened, the carrier was there, the file was found, the
// receiver answered and the file could be opened (whatever happened to the
// transfer itself).
bool ZmodemSendFile(const std::string& file_name, bool last_file, int16_t port, int32_t speed);

}  // namespace kiv::zmodem
