// The Zmodem receiver as a whole, a batch taken from a fuzzed sender (its
// ZRQINIT, ZSINIT and attention string, the ZFILE offers with their name,
// size, date and mode, the data and the ZEOF and ZFIN) into a folder of a
// fresh temporary tree. The first byte of the input sets the session: the
// control bytes escaped, the upload limit, partial and whole files already
// in the folder (so that offers resume or are skipped), and whether the
// sender hangs up or falls silent at its end. Whatever the sender says, the
// receiver writes only regular files, only inside its folder, and a batch
// with an allowance grows the folder by no more.
#include <csignal>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "zmodem/receiver.h"
#include "zmodem_session.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::signal(SIGPIPE, SIG_IGN);  // as the door's own signal handling has it
  return 0;
}

namespace {

namespace fs = std::filesystem;
using namespace kiv;

constexpr int64_t kAllowances[] = {-1, -1, 0, 5000};

// What the folder's files hold together; aborts on anything but a regular file.
int64_t FolderBytes(const fs::path& folder) {
  int64_t total = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.is_symlink()) std::abort();
    total += static_cast<int64_t>(entry.file_size());
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::ZmodemSession::kMaxInput) return -1;
  std::string_view peer(reinterpret_cast<const char*>(data), size);
  const uint8_t modes = fuzz::TakeByte(peer);

  testing::TempDir tree;
  const fs::path folder = fs::path(tree.path()) / "in";
  fs::create_directory(folder);
  if (modes & 0x10) tree.WriteFile("in/PART.BIN", std::string(700, 'p'));
  if (modes & 0x20) tree.WriteFile("in/WHOLE.TXT", "whole\r\n");
  const int64_t before = FolderBytes(folder);

  fuzz::ZmodemSession session(peer, (modes & 0x80) == 0);
  zmodem::TransferEscapeControls((modes & 1) != 0);
  const int64_t allowance = kAllowances[(modes >> 1) & 3];
  zmodem::TransferUploadLimit({allowance, (modes & 8) != 0});
  // A disk with 64 KiB above its reserve, so that the reserve can be reached.
  zmodem::TransferDiskSpaceFrom([](const std::string&) {
    return platform::DiskSpace{64 * 1024 + 100 * 1024, 10'000'000};
  });
  fuzz::Survive([&] {
    zmodem::ZmodemReceiveFiles(folder.string() + "/", fuzz::ZmodemSession::kPort,
                               fuzz::ZmodemSession::kSpeed);
  });

  size_t entries = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(tree.path())) {
    if (entry.path() != folder) std::abort();  // written beside the folder
    ++entries;
  }
  const int64_t grown = FolderBytes(folder) - before;
  if (entries != 1 || (allowance >= 0 && grown > allowance)) std::abort();
  return 0;
}
