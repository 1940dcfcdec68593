// The Zmodem receiver: takes any number of files from the caller's sender
// into a directory, resuming partial files, never overwriting complete ones.
#pragma once

#include <cstdint>
#include <string>

namespace kiv::zmodem {

// True when the sender ended the exchange normally.
bool ZmodemReceiveFiles(const std::string& directory, int16_t port, int32_t speed);

}  // namespace kiv::zmodem
