#include "config/config_editor.h"

#include <cerrno>
#include <charconv>

#include "common/local_color_codes.h"
#include "common/registry_lock.h"
#include "common/shell_config.h"
#include "common/text_helpers.h"
#include "platform/ascii_case.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/door_directory.h"
#include "platform/dos_files.h"
#include "platform/program_end.h"
#include "platform/record_file.h"
#include "platform/text_file.h"

namespace kiv::config {

namespace {

using common::ShellConfig;
using common::WriteLocalColorCoded;
using common::WriteLocalColorCodedLine;
using platform::Console;

constexpr char kProbeName[] = "\\TEST.TST";
constexpr uint8_t kCtrlCKey = 3;
constexpr uint8_t kEscapeKey = 27;
constexpr uint8_t kHorizontalLine = 196;  // code page 437
constexpr int kSeparatorLength = 78;
// How long a wait for a key sleeps between looks; a key wakes it early.
constexpr int kKeyWaitMs = 50;
// A text holds 255 characters, so the answer for the base directory takes
// 254 and the backslash appended to it always fits. Nothing is lost: a
// 255-character answer ending in a backslash names the same directory as its
// first 254 characters.
constexpr int kMaxBaseDirInput = static_cast<int>(common::kMaxText) - 1;

std::string Separator() {
  return " `2" + std::string(kSeparatorLength, static_cast<char>(kHorizontalLine));
}

void WriteLine(Console& console, std::string_view text) {
  console.screen().Write(text);
  console.screen().NewLine();
}

void DrawMenu(Console& console, const ShellConfig& config) {
  console.screen().ClearWindow();
  WriteLine(console, "");
  WriteLocalColorCodedLine(console, " `0KIV Config");
  WriteLocalColorCodedLine(console, Separator());
  WriteLine(console, "");
  WriteLocalColorCodedLine(console,
                           "`2[`%B`2] `3Base User Directory       `0: `!" + config.BaseUserDir);
  WriteLocalColorCodedLine(console, "`2[`%M`2] `3Maximum User Size         `0: `!" +
                                        common::NumText(config.MaxUserSize));
  WriteLocalColorCodedLine(
      console, "`2[`%L`2] `3Log users?                `0: `!" + BoolText(config.LogUsers));
  WriteLocalColorCodedLine(console, "`2[`%S`2] `3Quit and save");
  WriteLocalColorCodedLine(console, "`2[`%Q`2] `3Quit and don't save");
  WriteLine(console, "");
  WriteLocalColorCodedLine(console, Separator());
}

void StopIfSignalled() {
  if (platform::StopSignalled() || platform::HangupSignalled()) throw platform::OrderlyStop();
}

// Waits for the next key, drawing the screen first. An extended key (0 and a
// scan code) comes back as 0 with its scan code dropped: scan codes such as
// 83 (Delete) or 81 (Page Down) would otherwise read as the letters S and Q.
uint8_t WaitKey(Console& console, platform::Clock& clock) {
  while (!console.KeyWaiting()) {
    console.Draw();
    StopIfSignalled();
    if (int wake_fd = console.WakeFd(); wake_fd >= 0) {
      const int fds[] = {wake_fd};
      clock.Sleep(kKeyWaitMs, fds);
    } else {
      clock.Sleep(kKeyWaitMs);
    }
    StopIfSignalled();
    console.PumpKeys();
  }
  uint8_t key = console.ReadKey();
  if (key == 0) console.ReadKey();
  return key;
}

// The answer typed, or nothing when the sysop left the question with ESC or
// Ctrl-C: the setting stays as it was.
std::optional<std::string> ReadAnswer(Console& console, platform::Clock& clock, int max_length) {
  std::optional<std::string> line = console.ReadLine(clock, max_length);
  StopIfSignalled();
  return line;
}

uint8_t UpperKey(uint8_t key) {
  return static_cast<uint8_t>(platform::UpperAscii(static_cast<char>(key)));
}

[[noreturn]] void RuntimeError() { throw platform::RuntimeFailure(errno != 0 ? errno : EIO); }

// Record 0 of kiv.dat, or the defaults when there is no kiv.dat or it is
// shorter than one record.
ShellConfig LoadOrDefaults() {
  ShellConfig config;
  if (!common::FileExists(common::kConfigFileName)) return config;
  // The doors read kiv.dat read-only; kivcfg is there to save it, so a kiv.dat
  // it may not write is reported before the sysop edits anything.
  platform::RecordFile writable;
  if (!writable.Open(common::kConfigFileName, common::kShellConfigSize)) RuntimeError();
  writable.Close();
  switch (common::LoadShellConfig(common::kConfigFileName, config)) {
    case common::ConfigLoad::kLoaded:
    case common::ConfigLoad::kTooShort:
      return config;
    case common::ConfigLoad::kNotOpenable:
    case common::ConfigLoad::kReadError:
      break;
  }
  RuntimeError();
}

void EditBaseUserDir(Console& console, platform::Clock& clock, ShellConfig& config) {
  WriteLine(console, "Base User Directory");
  WriteLocalColorCoded(console, ":> `%");
  std::optional<std::string> dir = ReadAnswer(console, clock, kMaxBaseDirInput);
  if (!dir) return;
  if (dir->empty() || dir->back() != '\\') *dir += '\\';
  config.BaseUserDir = *dir;
}

void EditMaxUserSize(Console& console, platform::Clock& clock, ShellConfig& config) {
  WriteLine(console, "Maximum number of bytes user can have in his directory");
  WriteLocalColorCoded(console, ":> `%");
  std::optional<std::string> answer = ReadAnswer(console, clock, common::kMaxText);
  if (!answer) return;
  if (std::optional<int32_t> size = ParseMaxUserSize(*answer)) config.MaxUserSize = *size;
}

// kiv may have registered callers since kivcfg started: the record is written
// under the registry's lock with the NextUserId that kiv.dat holds then.
void Save(Console& console, ShellConfig& config) {
  if (!common::SaveSysopSettings(common::kUserFileName, common::kConfigFileName, config)) {
    RuntimeError();
  }
  WriteLine(console, kSavedText);
  // The directory named by the text itself: the platform's path rules drop
  // the trailing backslash, as they collapse the doubled one of the probe.
  std::string base_dir = common::BaseDirPath(config.BaseUserDir);
  // A directory that is there but not writable is reported with the probe's error.
  if (!DirWritable(base_dir) &&
      (platform::IsDirectory(base_dir) || !platform::MakeDirectory(base_dir))) {
    RuntimeError();
  }
}

}  // namespace

std::string BoolText(uint8_t value) { return value != 0 ? "TRUE" : "FALSE"; }

bool DirWritable(std::string_view dir) {
  std::string probe = std::string(dir) + kProbeName;
  platform::TextAppender file;
  if (!file.Open(probe)) return false;
  file.Close();
  common::EraseFile(probe);
  return true;
}

std::optional<int32_t> ParseMaxUserSize(std::string_view line) {
  size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::nullopt;
  line.remove_prefix(start);
  std::string_view word = line.substr(0, line.find(' '));
  // from_chars takes a minus sign but not a plus sign.
  if (word.size() > 1 && word.front() == '+' && word[1] != '-') word.remove_prefix(1);
  int32_t value = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

bool ConfirmDoorDirectory(Console& console, platform::Clock& clock) {
  if (platform::IsDoorDirectory(".")) return true;
  console.screen().ClearWindow();
  WriteLine(console, "");
  WriteLocalColorCodedLine(console, " `0KIV Config");
  WriteLine(console, "");
  WriteLine(console, " This is no door directory (no " + std::string(platform::kDoorFilesText) +
                         "):");
  WriteLine(console, " " + platform::CurrentDirectory());
  WriteLine(console, " kivcfg keeps kiv.dat in the directory it is started in, where kiv runs.");
  WriteLine(console, "");
  WriteLocalColorCoded(console, " `3Make kiv.dat and kivuser.dat here when saving? `2(`%Y`2/`%N`2) ");
  for (;;) {
    const uint8_t key = UpperKey(WaitKey(console, clock));
    if (key == 'Y') return true;
    if (key == 'N' || key == kEscapeKey || key == kCtrlCKey) {
      WriteLine(console, "");
      return false;
    }
  }
}

EditorEnd RunConfigEditor(Console& console, platform::Clock& clock) {
  ShellConfig config = LoadOrDefaults();
  for (;;) {
    DrawMenu(console, config);
    uint8_t key = UpperKey(WaitKey(console, clock));
    WriteLine(console, "");
    WriteLine(console, "");
    switch (key) {
      case 'B':
        EditBaseUserDir(console, clock, config);
        break;
      case 'M':
        EditMaxUserSize(console, clock, config);
        break;
      case 'L':
        config.LogUsers = config.LogUsers == 1 ? 0 : 1;
        break;
      case 'S':
        Save(console, config);
        return EditorEnd::kSaved;
      case 'Q':
        WriteLine(console, kNotSavedText);
        return EditorEnd::kNotSaved;
      default:
        break;
    }
  }
}

}  // namespace kiv::config
