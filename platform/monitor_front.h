// A console front that shows the screen to kivmon windows beside the front it
// wraps (ncurses or headless), and takes their keys as typed on the local
// keyboard. Changed rows go out in batches at most every kMonitorBatchMs;
// rows that change in between are remembered and go with the next batch, and
// DrawDueInMs tells the idle wait when that is.
#pragma once

#include <memory>

#include "platform/console.h"
#include "platform/monitor_server.h"

namespace kiv::platform {

class Clock;

inline constexpr int kMonitorBatchMs = 50;

std::unique_ptr<ConsoleFront> MakeMonitorFront(std::unique_ptr<ConsoleFront> inner,
                                               std::shared_ptr<MonitorServer> server, Clock& clock);

}  // namespace kiv::platform
