// The Zmodem sender as a whole, a batch of two files offered to a fuzzed
// receiver (its ZRINIT with flags and buffer length, ZRPOS to any position,
// ZSKIP, ZCRC, ZACK, ZNAK, ZFIN and cancels, at any point of the stream).
// The first byte of the input sets the session: the control bytes escaped,
// the size of the first file, and whether the receiver hangs up or falls
// silent at its end. Whatever the receiver says, the sender ends, and the
// files it sends are left as they were.
#include <csignal>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "zmodem/sender.h"
#include "zmodem_session.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::signal(SIGPIPE, SIG_IGN);  // as the door's own signal handling has it
  return 0;
}

namespace {

using namespace kiv;

// Sizes about subpacket lengths and the transmit queue's 2 KiB.
constexpr size_t kSizes[] = {0, 1, 1023, 1024, 2049, 5000, 9000, 20000};

// Every byte value, in a varying order, so that each position's data differs.
std::string Content(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::ZmodemSession::kMaxInput) return -1;
  std::string_view peer(reinterpret_cast<const char*>(data), size);
  const uint8_t modes = fuzz::TakeByte(peer);

  testing::TempDir tree;
  const std::string first = Content(kSizes[(modes >> 1) & 7]);
  const std::string second = "the second file\r\n";
  tree.WriteFile("FIRST.BIN", first);
  tree.WriteFile("SECOND.TXT", second);

  {
    fuzz::ZmodemSession session(peer, (modes & 0x80) == 0);
    zmodem::TransferEscapeControls((modes & 1) != 0);
    zmodem::TransferFilesWithin(tree.path());
    fuzz::Survive([&] {
      const zmodem::SendResult result = zmodem::ZmodemSendFile(
          tree / "FIRST.BIN", false, fuzz::ZmodemSession::kPort, fuzz::ZmodemSession::kSpeed);
      if (result == zmodem::SendResult::kFailed) return;
      zmodem::ZmodemSendFile(tree / "SECOND.TXT", true, fuzz::ZmodemSession::kPort,
                             fuzz::ZmodemSession::kSpeed);
    });
  }
  if (tree.ReadFile("FIRST.BIN") != first || tree.ReadFile("SECOND.TXT") != second) std::abort();
  return 0;
}
