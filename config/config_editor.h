// kivcfg's editor of kiv.dat: a one-screen menu on the local console with a
// key for each setting (B base user directory, M maximum user size, L log
// switch) and two ways out, S (save) and Q (quit without saving). It works in
// the current directory, where kiv is started. kiv.dat is written only by S,
// under the lock that kiv registers callers under (kivuser.dat, made empty when
// missing), and with the NextUserId that kiv.dat holds at that moment: the
// sysop does not edit it. A first run ended with Q leaves no file behind.
// After a save the base user directory exists: when no probe file can be made
// in it, it is created (a base of only a backslash is the door directory).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::platform {
class Clock;
class Console;
}  // namespace kiv::platform

namespace kiv::config {

enum class EditorEnd { kSaved, kNotSaved };

// The closing line for each way out.
constexpr char kSavedText[] = "Configuration saved.";
constexpr char kNotSavedText[] = "Configuration NOT saved.";

// kivcfg in a folder that holds none of the door's files (platform/
// door_directory.h) asks first whether to make the door's files there: true
// at once in a door directory, and when the sysop answers Y; false for N,
// ESC or Ctrl-C, and nothing is written. A stop or hang-up signal while it
// waits ends the program orderly.
bool ConfirmDoorDirectory(platform::Console& console, platform::Clock& clock);

// Runs the menu until S or Q. A failing read or write of kiv.dat, or a base
// directory that cannot be made after S, ends the program with a run-time
// error (ProgramEnd with errno): a save that failed leaves kiv.dat as it was,
// a base directory that failed leaves the record saved. A stop
// or hang-up signal while it waits ends it orderly, without saving.
EditorEnd RunConfigEditor(platform::Console& console, platform::Clock& clock);

// True when the probe file dir + "\TEST.TST" can be created; the probe is
// removed again.
bool DirWritable(std::string_view dir);

// "TRUE" for any non-zero value, "FALSE" for 0.
std::string BoolText(uint8_t value);

// The answer to M: blanks, an optional sign and decimal digits that fit in 32
// bits, followed by the end of the line or a blank (the rest of the line is
// ignored); nothing otherwise.
std::optional<int32_t> ParseMaxUserSize(std::string_view line);

}  // namespace kiv::config
