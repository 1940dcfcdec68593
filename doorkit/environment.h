// What the door finds around it: the multitasker (none on Linux), giving the
// time slice back, the caller's RIPscrip terminal, and the start-up report.
#pragma once

#include <string>
#include <vector>

namespace kiv::door {

void DetectMultitasker();
void ReleaseTimeSlice();
bool DetectRip();
// The multitasker, the comm driver's identification, then each warning line
// (for the sysop's screen only, with a pause to read them).
void ReportEnvironment(const std::string& driver_id, const std::vector<std::string>& warnings = {});

// A pause of ms milliseconds that keeps the console drawn and the keyboard read.
void DoorDelay(int ms);

}  // namespace kiv::door
