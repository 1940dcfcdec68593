// Giving the time slice back: flush the line, draw the console, then wait for
// input on the line or the keyboard. A key ends the wait at once; the limit
// sets how often a door without input comes round to its time checks (the
// carrier of a serial device is read from the device, it wakes nobody).
#pragma once

namespace kiv::platform {

class Clock;
class Console;
class Line;

constexpr int kIdleWaitMs = 1000;

// line may be null (a local session).
void IdleWait(Clock& clock, Console& console, Line* line, int ms = kIdleWaitMs);

}  // namespace kiv::platform
