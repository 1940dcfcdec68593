// The Zmodem sender: offers one file to the caller's receiver and streams it.
#pragma once

#include <cstdint>
#include <string>

namespace kiv::zmodem {

enum class SendResult {
  kSent,        // the receiver has the whole file
  kSkipped,     // the receiver declined the file (it holds one of that name, or refuses it)
  kNotStarted,  // no port or carrier, no such file, no receiver answered, or the file would not open
  kTooLarge,    // the file is larger than Zmodem's 32-bit positions reach (4 GiB - 1)
  kFailed,      // the transfer began and broke off
};

// Whether the receiver ends up with the file: sent, or already there.
inline bool Delivered(SendResult result) {
  return result == SendResult::kSent || result == SendResult::kSkipped;
}

// Sends one file. The last file of a batch (last_file) ends the session with
// ZFIN once it has gone across or been declined; before it the session stays
// open, and the next call offers the next file. A file that broke off ends
// the session with the cancel sequence.
SendResult ZmodemSendFile(const std::string& file_name, bool last_file, int16_t port,
                          int32_t connect_bps);

}  // namespace kiv::zmodem
