// The services a transfer works through: the local console (status window,
// ESC from the keyboard) and the clock (time-outs, pauses). The shell hands
// over the door's own before a transfer; tests hand over a headless console
// and a test clock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos_files.h"

namespace kiv::platform {
class Clock;
class Console;
}  // namespace kiv::platform

namespace kiv::zmodem {

void UseTransferServices(platform::Console* console, platform::Clock* clock);
platform::Console& TransferConsole();
platform::Clock& TransferClock();

// The caller's time runs out at this count of TransferClock's milliseconds:
// a transfer still running then is cancelled (the time limit is the BBS's
// promise to the next caller). UseTransferServices clears it.
void TransferEndsBy(int64_t ms);
// A link that drops raw control bytes (some serial lines under software flow
// control, some telnet gateways) needs every one of them escaped, both ways:
// with this on, the receiver asks for that in its ZRINIT (ESCCTL), and the
// sender escapes them whatever the receiver asked. UseTransferServices
// clears it.
void TransferEscapeControls(bool on);
bool TransferControlsEscaped();
// The directory tree whose files alone a transfer may read or resume (links
// that lead out of it name no file); empty for no limit. UseTransferServices
// clears it.
void TransferFilesWithin(std::string tree);
const std::string& TransferTree();

// What an upload may add to the disk. allowance: the bytes the caller's
// files may still grow by (negative: no limit). keep_reserve: the receiver
// also stops while the file system has no more free than its reserve (1% of
// it or 16 MiB, whichever is less), so that an upload never fills the disk
// for everyone else. UseTransferServices clears it (no limit at all).
struct UploadLimit {
  int64_t allowance = -1;
  bool keep_reserve = false;
};
void TransferUploadLimit(UploadLimit limit);
const UploadLimit& TransferUploadLimits();

// Where the receiver learns the disk's free space and size: the file system
// itself unless a test puts a fake in its place. UseTransferServices puts
// the file system back.
using DiskSpaceSource = std::function<std::optional<platform::DiskSpace>(const std::string&)>;
void TransferDiskSpaceFrom(DiskSpaceSource source);
std::optional<platform::DiskSpace> TransferDiskSpace(const std::string& directory);

// What the shell tells the caller of the last upload, one line each: an
// offer skipped (its name is here already, it would pass the allowance, the
// disk is at its reserve), a file stored under a name of its own, and the
// cut that ended the batch (the part that fits kept). UseTransferServices
// clears them.
enum class UploadStop {
  kAlreadyHere,
  kOverAllowance,
  kNoRoom,
  kStoredApart,
  kCutAtAllowance,
  kCutAtReserve,
};
struct UploadNote {
  UploadStop what;
  std::string name;       // the name the file is (or would be) stored under
  std::string stored_as;  // kStoredApart: the name of its own
};
void NoteUpload(UploadNote note);
const std::vector<UploadNote>& UploadNotes();
// Whether the batch ended at a cut (the caller is told of it).
bool UploadWasCut();
int64_t TransferDeadline();

}  // namespace kiv::zmodem
