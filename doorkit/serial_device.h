// The serial device behind a COM port number, for the internal and the
// DigiBoard methods. COM n is /dev/ttyS(n-1) unless the control file names
// another device with COMDEVn (n = 1..4).
//
// A device is opened at its first use and stays open to the end of the
// program: the release before a transfer leaves it to the transfer engine,
// which takes over the very line the door used. HUPCL is off, so the final
// close leaves DTR up and the caller connected for the BBS.
#pragma once

#include <cstdint>
#include <string>

namespace kiv::platform {
class Line;
}

namespace kiv::door {

// Empty for port 0.
std::string SerialDevicePath(uint8_t port);
// The open device of the port, opening it when it is not open yet; null
// when it cannot be opened.
platform::Line* OpenSerialDevice(uint8_t port);
// Closes every device (the comm layer's reset).
void CloseSerialDevices();

}  // namespace kiv::door
