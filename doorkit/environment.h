// What the door finds around it: giving the time slice back, the caller's
// RIPscrip terminal, and the start-up report.
#pragma once

#include <string>
#include <vector>

namespace kiv::door {

void ReleaseTimeSlice();
// Sends the caller's queued output and draws the local screen, without waiting.
void SendAndDraw();
bool DetectRip();
// That no multitasker shares the machine, the comm driver's identification
// (FOSSIL, XFOSSIL and DIGI), then each warning line (for the sysop's screen
// only, with a pause to read them).
void ReportEnvironment(const std::string& driver_id, const std::vector<std::string>& warnings = {});

// A pause of ms milliseconds that keeps the console drawn and the keyboard read.
void DoorDelay(int ms);

}  // namespace kiv::door
