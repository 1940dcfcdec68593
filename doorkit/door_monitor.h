// The session's monitor: the node's socket that kivmon windows watch the local
// screen through and type on the local keyboard with, and that status queries
// ask who is on. Started once DoorInit has chosen the sysop's console; ended
// by the exit handler.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/monitor_protocol.h"

namespace kiv::platform {
class ConsoleFront;
}  // namespace kiv::platform

namespace kiv::door {

// Listens on <MonitorDir or the door directory's run/>/node<N>.sock unless
// MONITOR OFF, and puts the monitor in front of the local console. The line
// for the start-up report when it could not (the node in use, or why not),
// also noted for standard error at the end ("kiv: Node 2 is already in use").
std::optional<std::string> StartMonitor();
// Bye("session ended") to every window; the socket is removed.
void EndMonitor();
// The absolute folder of the socket served, which EndMonitor removes the
// socket from; empty while no monitor runs.
std::string MonitorSocketFolder();
// The front with the monitor around it while the monitor runs, else as it is.
std::unique_ptr<platform::ConsoleFront> WithMonitor(std::unique_ptr<platform::ConsoleFront> front);

// Output in a burst (a long listing) draws the console only when the door
// next waits; while a window watches, the text written is drawn every
// kMonitorBatchMs meanwhile, so that the window (and the sysop's screen)
// scrolls with it. Costs a clock reading otherwise.
void KeepWindowsCurrent();

// The Status a query gets now: node, time left, idle time, the caller's
// name, and what the session does (a transfer's own text, "chat", or "at the
// prompt").
platform::MonitorStatus MonitorStatusNow();

}  // namespace kiv::door
