// What the caller is told after an upload, one line for each of the
// engine's UploadNotes: an offer skipped and why, a file stored under a name
// of its own, the cut that ended the batch.
#pragma once

#include <cstdint>
#include <string>

#include "zmodem/transfer_services.h"

namespace kiv::shell {

// The line for note, plain text (a name in it is the caller's, never colour
// codes); max_user_size is kiv.dat's MaxUserSize, which the allowance's
// lines name.
std::string UploadNoteLine(const zmodem::UploadNote& note, int64_t max_user_size);

// Every note of the last upload in red, then "The upload did not finish."
// when it did not and no cut says why.
void TellUploadNotes(bool finished, int64_t max_user_size);

}  // namespace kiv::shell
