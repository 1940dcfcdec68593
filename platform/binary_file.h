// Byte files at descriptor level, for the file transfers: open, create,
// seek, read, write and date one regular file by its DOS path. Every call
// that can fail returns false (or -1) and leaves errno set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

namespace kiv::platform {

class ResolvedPath;

// An existing regular file, for reading only; its descriptor or -1.
int OpenBinaryRead(std::string_view dos_path);
int OpenBinaryRead(const ResolvedPath& path);
// An existing regular file, for reading and writing; its descriptor or -1.
int OpenBinaryUpdate(std::string_view dos_path);
// A new, empty file; -1 with EEXIST when any entry of that name exists (an
// existing file is never emptied).
int CreateBinaryExclusive(std::string_view dos_path);
void CloseBinary(int fd);

bool SeekBinary(int fd, int64_t position);
// Reads up to count bytes; fewer only at the end of the file.
bool ReadBinary(int fd, void* buffer, size_t count, size_t& got);
// Writes all count bytes to any descriptor (a file, a pipe, standard error),
// resuming after short writes and signals, or fails (ENOSPC for a full disk).
bool WriteBinary(int fd, const void* buffer, size_t count);
// The same at a file offset, leaving the descriptor's own offset where it is.
bool WriteBinaryAt(int fd, const void* buffer, size_t count, int64_t offset);
// Sets the modification time; the access time stays.
bool SetBinaryModificationTime(int fd, std::time_t mtime);

}  // namespace kiv::platform
