// The transfer status window on the local screen: a 40x15 box whose cells,
// cursor, attribute and text window are saved at StatusOpen and restored
// exactly at StatusClose.
//
// The row operations cost nothing when the text they would show is already
// shown, so a transfer may call them for every subpacket. The console is
// drawn at StatusOpen and StatusClose and otherwise at most every 200 ms of
// the transfer clock. While the window is open the transfer driver calls
// StatusRefresh at every pump, so that through every wait of the engine the
// figures (the time taken, the rate and the time left, measured from the
// positions the receiver has confirmed) are worked out again four times a
// second and what changed is drawn.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zmodem/frame_result.h"

namespace kiv::zmodem {

void StatusOpen(const std::string& title);
void StatusClose();
void StatusFileName(const std::string& name);
// A file begins: its size, and the figures start afresh.
void StatusFileSize(uint32_t size);
void StatusBlockCheck(bool crc32);
// The position the receiver holds: every byte before it confirmed (sending:
// a ZRPOS or ZACK position; receiving: the bytes stored). The first after
// StatusFileSize starts the file's clock.
void StatusPosition(uint32_t position);
// The same for a confirmation that came in at at_ms of the transfer clock: a
// sender busy writing may read a ZACK some time after it came.
void StatusPosition(uint32_t position, int64_t at_ms);
// Sending: the position queued for the line, which only the driver's watch
// for a transfer that makes no progress looks at.
void StatusSent(uint32_t position);
// The file's data phase has ended: its clock stops, the rate shown is its
// average, and that average (bytes per second) is returned.
uint64_t StatusFileEnded();
// The receiver's confirmed bytes per second: the rate shown, else the
// average so far (0 while nothing has moved). A sender spaces its requests
// for a ZACK by it.
uint64_t StatusRate();
void StatusErrors(uint16_t count);
// The frame type of a header, "ZCAN" for a cancel, "ZUNKNOWN" for a type
// outside the protocol's. Anything else (a subpacket's end, an error, a
// time-out, no carrier) leaves the row as it is: during the data it names
// the frame the subpackets belong to.
void StatusFrame(ZResult result);
void StatusMessage(const std::string& text);
// The throughput of the last file as the message: "%4u cps".
void StatusCps(uint64_t cps);
// The port could not be taken over: the inner area is cleared and shows
// "Unable to open:", "Port: " and the port, "Baud: " and the speed.
void StatusPortFailure(int16_t port, int32_t speed);
// What the transfer is for the monitor's status answers: "download" or
// "upload", followed there by the file's name, how much of it the receiver
// holds, and the rate and the time left as the window shows them.
void StatusActivity(std::string_view verb);
// Works the figures out again when they are 250 ms old, and draws changes
// not yet drawn when the last draw is at least 200 ms old.
void StatusRefresh();

}  // namespace kiv::zmodem
