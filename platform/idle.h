// Giving the time slice back: flush the line, draw the console, then wait a
// few milliseconds for input on the line or the keyboard.
#pragma once

namespace kiv::platform {

class Clock;
class Console;
class Line;

constexpr int kIdleWaitMs = 50;

// line may be null (a local session).
void IdleWait(Clock& clock, Console& console, Line* line, int ms = kIdleWaitMs);

}  // namespace kiv::platform
