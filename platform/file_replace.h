// A file replaced whole, so that a full disk, a crash or a power loss leaves
// either the old contents or the new, never a mixture nor an empty file.
#pragma once

#include <cstddef>
#include <string_view>

namespace kiv::platform {

// Makes the file that dos_path names hold count bytes: they are written to a
// temporary in the same folder (the file's name and ".new"), synced, renamed
// over the file, and the folder synced. A symbolic link is followed, so the
// file it names is the one replaced; an existing file's mode, group and
// (where the process may give it) owner carry over to the new one. One
// process at a time replaces a given file: a temporary left by a replace that
// was killed is removed by the next.
// False with errno on failure, the temporary removed: the old file (or none)
// is in place, unless the folder's sync failed after the rename, when the new
// contents are in place but may not survive a crash.
bool ReplaceFile(std::string_view dos_path, const void* bytes, size_t count);

}  // namespace kiv::platform
