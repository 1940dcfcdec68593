// The internal comm method: COM1..COM4 as serial devices (serial_device.h),
// each with the UART driver's own receive and transmit rings and status bits
// (uart_buffers.h). The device's kernel driver plays the part of the UART and
// its interrupt: received bytes move from the device into the receive ring
// whenever the door looks for input, and queued characters move on to the
// device as soon as they are written.
//
// Every operation does nothing (false or 0) for a port outside 1..4; those
// that use the rings also for a port that is not open. UartCarrier and
// UartCtsOff ask the device of any valid port that has been opened once, open
// or closed now.
#pragma once

#include <cstdint>

namespace kiv::platform {
class Line;
}

namespace kiv::door {

// Opens the port's device when it is not open yet and obtains the rings;
// false for a port outside 1..4, one already open, or a device that cannot
// be opened.
bool UartOpen(uint8_t port, uint16_t receive_size, uint16_t transmit_size);
// Gives back the rings. The device stays open with DTR up: the call is not
// dropped, and the port table keeps serving it for the transfer engine.
void UartClose(uint8_t port);
void UartCloseAll();
// Speed clamped to 300..115200 and rounded to a divisor of 115200, set as the
// nearest speed the device offers; the frame of UartFrame with RTS/CTS; both
// rings cleared and the device's unread input dropped.
void UartSetLine(uint8_t port, int32_t speed, int data_bits, char parity, int stop_bits);
void UartClearBuffers(uint8_t port, char which);
uint8_t UartReadChar(uint8_t port);
void UartWriteChar(uint8_t port, uint8_t ch);
bool UartCharWaiting(uint8_t port);
// Waits until every queued character has left the device.
void UartWaitSent(uint8_t port);
// DCD of the device.
bool UartCarrier(uint8_t port);
bool UartCtsOff(uint8_t port);
// Queued characters have not reached the device yet.
bool UartTransmitBusy(uint8_t port);
// UartPortStatus of an open port; 05h otherwise.
uint8_t UartStatus(uint8_t port);

// The device of an open port, else null.
platform::Line* UartLine(uint8_t port);
// All ports closed (the comm layer's reset).
void UartReset();

}  // namespace kiv::door
