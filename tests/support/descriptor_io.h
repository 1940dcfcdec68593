// Reading and writing the far end of a test's socketpair or pseudo-terminal.
#pragma once

#include <cstddef>
#include <string>

namespace kiv::testing {

// Reads from fd until `size` bytes have come or nothing more arrives for
// quiet_ms (0: only what is there already).
std::string ReadFrom(int fd, size_t size, int quiet_ms = 500);

// Writes all of bytes in one call; a short write fails the test.
void WriteAll(int fd, const std::string& bytes);

}  // namespace kiv::testing
