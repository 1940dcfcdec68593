// The transfer status window on the local screen: a 40x13 box whose cells,
// cursor, attribute and text window are saved at StatusOpen and restored
// exactly at StatusClose.
//
// The row operations cost nothing when the text they would show is already
// shown, so a transfer may call them for every subpacket. The console is
// drawn at StatusOpen and StatusClose and otherwise at most every 200 ms of
// the transfer clock; StatusRefresh draws what is still pending when a
// transfer waits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zmodem/frame_result.h"

namespace kiv::zmodem {

void StatusOpen(const std::string& title);
void StatusClose();
void StatusFileName(const std::string& name);
void StatusFileSize(uint32_t size);
void StatusBlockCheck(bool crc32);
void StatusEstimate(uint32_t size, int32_t speed);
void StatusPosition(uint32_t position);
void StatusErrors(uint16_t count);
// The frame type of a header, "ZCAN" for a cancel; an error, a time-out and
// no carrier leave the row as it is, and anything else is "ZUNKNOWN".
void StatusFrame(ZResult result);
void StatusMessage(const std::string& text);
// The throughput of the last file as the message: "%4u cps".
void StatusCps(uint16_t cps);
// The port could not be taken over: the inner area is cleared and shows
// "Unable to open:", "Port: " and the port, "Baud: " and the speed.
void StatusPortFailure(int16_t port, int32_t speed);
// What the transfer is for the monitor's status answers: "download" or
// "upload", followed there by the file's name and how much of it has gone.
void StatusActivity(std::string_view verb);
// Draws changes not yet drawn, when the last draw is at least 200 ms old.
void StatusRefresh();

}  // namespace kiv::zmodem
