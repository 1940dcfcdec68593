// The serial device behind a COM port number, shared by the internal UART and
// the DigiBoard methods. COM n is /dev/ttyS(n-1) unless the control file names
// another device with COMDEVn (n = 1..4).
//
// A device is opened at its first use and stays open to the end of the
// program: the door's release before a transfer only ends the driver's use of
// it, and the port table keeps serving it, so the transfer engine takes over
// the very link the door used. HUPCL is off, so the final close leaves DTR up
// and the caller connected for the BBS.
#pragma once

#include <cstdint>
#include <string>

namespace kiv::platform {
class Line;
}

namespace kiv::door {

// Empty for port 0.
std::string SerialDevicePath(uint8_t port);
// The open device of the port, opening it (and serving it in the port table)
// when it is not open yet; null when it cannot be opened.
platform::Line* OpenSerialDevice(uint8_t port);
// The device when it is open, else null.
platform::Line* SerialDevice(uint8_t port);
// Closes every device (the comm layer's reset).
void CloseSerialDevices();

}  // namespace kiv::door
