// The door kit's session: what start-up decided (DoorConfig, read-only once
// DoorInit returns) and what changes while the caller is on (DoorState),
// and the services the kit works through. Tests substitute the services (a
// headless console, a test clock) and start from a fresh session with
// ResetDoorSession().
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "doorkit/door_config.h"
#include "doorkit/door_state.h"

namespace kiv::platform {
class Clock;
class Console;
}  // namespace kiv::platform

namespace kiv::door {

// The services under the session. By default the real clock and a headless
// console (DoorInit attaches the sysop's terminal).
platform::Console& LocalConsole();
platform::Clock& SessionClock();
void UseConsole(platform::Console* console);  // nullptr: back to the default
void UseClock(platform::Clock* clock);
// A test has put its own console in place.
bool ConsoleSubstituted();

// The configuration, the running state and the comm layer as at program
// start (tests).
void ResetDoorSession();

// The clock's time of day, whole seconds.
ClockReading ReadClock();
// The clock's monotonic count of milliseconds.
int64_t ReadMilliseconds();

// Ends the program: an orderly stop with exit code 0, a start-up failure
// whose exit code is errno (EINVAL for a setting that is wrong), or a
// run-time error whose exit code is errno, on the file or device `what`
// names. The reason is the line that says why (platform::ProgramEnd). Each
// unwinds to main, where the exit handlers run.
[[noreturn]] void StopProgram(std::string reason = {});
[[noreturn]] void FailAtStart(int err, std::string reason);
[[noreturn]] void RuntimeError(int err, std::string_view what = {});

}  // namespace kiv::door
