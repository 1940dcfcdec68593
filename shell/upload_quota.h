// The caller's allowance for uploads: MaxUserSize bytes for the whole tree
// (home and uploads), kiv.dat's "Maximum number of bytes user can have in
// his directory".
#pragma once

#include <cstdint>
#include <string>

#include "zmodem/transfer_services.h"

namespace kiv::shell {

// Bytes of every file under directory, its subdirectories' included (a link
// counts as what it names; eight levels at most). An unreadable directory
// counts as empty.
int64_t TreeSize(const std::string& directory);

// What an upload into the caller's tree may add: MaxUserSize less what the
// tree holds (never below 0), the disk's reserve kept; with quota off (the
// control file's QUOTA OFF) no limit at all.
zmodem::UploadLimit CallerUploadLimit(bool quota_on, int64_t max_user_size, int64_t tree_size);

}  // namespace kiv::shell
