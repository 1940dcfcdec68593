#include "zmodem/transfer_services.h"

#include <algorithm>
#include <utility>

#include "platform/clock.h"
#include "platform/console.h"

namespace kiv::zmodem {

namespace {

platform::Console* console = nullptr;
platform::Clock* clock = nullptr;
int64_t deadline_ms = INT64_MAX;
bool escape_controls = false;
std::string tree;
UploadLimit upload_limit;
DiskSpaceSource disk_space;
std::vector<UploadNote> upload_notes;

platform::Console& HeadlessConsole() {
  static platform::Console headless;
  return headless;
}

}  // namespace

void UseTransferServices(platform::Console* use_console, platform::Clock* use_clock) {
  console = use_console;
  clock = use_clock;
  deadline_ms = INT64_MAX;
  escape_controls = false;
  tree.clear();
  upload_limit = {};
  disk_space = nullptr;
  upload_notes.clear();
}

platform::Console& TransferConsole() { return console ? *console : HeadlessConsole(); }

platform::Clock& TransferClock() { return clock ? *clock : platform::RealClock(); }

void TransferEndsBy(int64_t ms) { deadline_ms = ms; }

int64_t TransferDeadline() { return deadline_ms; }

void TransferEscapeControls(bool on) { escape_controls = on; }

bool TransferControlsEscaped() { return escape_controls; }

void TransferFilesWithin(std::string use_tree) { tree = std::move(use_tree); }

const std::string& TransferTree() { return tree; }

}  // namespace kiv::zmodem

namespace kiv::zmodem {

void TransferUploadLimit(UploadLimit limit) { upload_limit = limit; }

const UploadLimit& TransferUploadLimits() { return upload_limit; }

// A sender that offers a skipped file again and again is told of once.
void NoteUpload(UploadNote note) {
  for (const UploadNote& noted : upload_notes) {
    if (noted.what == note.what && noted.name == note.name) return;
  }
  upload_notes.push_back(std::move(note));
}

const std::vector<UploadNote>& UploadNotes() { return upload_notes; }

bool UploadWasCut() {
  return std::any_of(upload_notes.begin(), upload_notes.end(), [](const UploadNote& note) {
    return note.what == UploadStop::kCutAtAllowance || note.what == UploadStop::kCutAtReserve;
  });
}

void TransferDiskSpaceFrom(DiskSpaceSource source) { disk_space = std::move(source); }

std::optional<platform::DiskSpace> TransferDiskSpace(const std::string& directory) {
  return disk_space ? disk_space(directory) : platform::DiskSpaceOf(directory);
}

}  // namespace kiv::zmodem
