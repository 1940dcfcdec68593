// How kiv's end is told. Every way out carries its reason (platform::
// ProgramEnd): a start-up failure, a run-time error or the session's ending.
// The reason becomes a line of kiv.log when the sysop keeps one, and the
// message for standard error that is written once the terminal is given back,
// so that it outlives the local screen and reaches the BBS's log.
#pragma once

#include <string>

namespace kiv::platform {
struct ProgramEnd;
}

namespace kiv::shell {

// The log's labels: a session's ending ("Ended     : carrier lost") and a
// failure ("Failed    : Runtime error 13: Permission denied (...)").
constexpr char kEndedLabel[] = "Ended     : ";
constexpr char kFailedLabel[] = "Failed    : ";

// "kiv: session ended: <reason>" for an ending (exit code 0), "kiv: <reason>"
// for a failure; empty when the end gives no reason.
std::string EndMessage(const platform::ProgramEnd& end);

// Writes the end's line to kiv.log and sets the end message. A visit whose
// header is in the log gets the line below it; a failure before the header
// (kiv.dat read afresh says whether to log) gets a visit of its own: the
// separator, the caller's name when known, "Entered   : " and the line. A
// run-time error is also shown on the local screen. Never ends the program.
void ReportEnd(const platform::ProgramEnd& end);

}  // namespace kiv::shell
