// The Zmodem receiver: takes any number of files from the caller's sender
// into a directory, resuming partial files, never overwriting complete ones.
#pragma once

#include <cstdint>
#include <string>

namespace kiv::zmodem {

// True when every file offered was received whole (or was already here,
// complete) and the sender ended the exchange normally. A file whose name is
// refused or cannot be created is skipped (ZSKIP) and the batch goes on, but
// the result is false; a file that breaks off ends the whole batch with false
// and the cancel sequence. The UploadLimit handed over (TransferUploadLimit)
// bounds what the batch adds: an offer past the allowance is skipped, data past
// it or into the disk's reserve ends the batch with the part that fits kept,
// and UploadNotes say which, as they tell of every offer skipped and every
// file stored under a name of its own.
bool ZmodemReceiveFiles(const std::string& directory, int16_t port, int32_t connect_bps);

}  // namespace kiv::zmodem
