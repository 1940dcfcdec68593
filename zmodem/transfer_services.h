// The services a transfer works through: the local console (status window,
// ESC from the keyboard) and the clock (time-outs, pauses). The shell hands
// over the door's own before a transfer; tests hand over a headless console
// and a test clock.
#pragma once

namespace kiv::platform {
class Clock;
class Console;
}  // namespace kiv::platform

namespace kiv::zmodem {

void UseTransferServices(platform::Console* console, platform::Clock* clock);
platform::Console& TransferConsole();
platform::Clock& TransferClock();

}  // namespace kiv::zmodem
