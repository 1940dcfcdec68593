// Starting the door session and the kit's exit handler.
#pragma once

#include <string>

namespace kiv::door {

void DoorInit(const std::string& control_file_name);
void DoorExitHandler();

// Gives the local console the sysop's terminal (see platform::OpenSysopFront),
// once it is known whether the session is local. Does nothing when a test has
// put its own console in place, or when the same choice was made before.
void AttachSysopConsole(bool local_session);

}  // namespace kiv::door
