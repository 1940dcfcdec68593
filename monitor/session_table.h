// kivmon's list of running sessions: one row a node with the caller's name,
// the time left, how long the caller has been idle and what the caller is
// doing, under a heading; "no sessions running" when there are none.
#pragma once

#include <string>
#include <vector>

#include "platform/monitor_protocol.h"

namespace kiv::monitor {

// Seconds as m:ss, or h:mm:ss from an hour on; below zero counts as none left.
std::string FormatDuration(int seconds);

// The table as UTF-8 text, rows in node order; names and activities are the
// door's CP437.
std::string FormatSessionTable(std::vector<platform::MonitorStatus> sessions);

}  // namespace kiv::monitor
