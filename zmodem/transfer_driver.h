// The transfer serial driver: takes over the link that serves a COM port
// (the platform's port table) for the length of a transfer, with its own
// receive and transmit queues and XON/XOFF flow control, and gives it back.
// A pump moves bytes between the descriptor and the queues whenever the
// engine reads, writes, tests or waits.
#pragma once

#include <cstdint>

namespace kiv::zmodem {

bool TransferPortOpen(int16_t port, int32_t speed);
void TransferPortClose();
bool TransferCarrier();
bool TransferCharReady();
uint8_t TransferGetByte();  // only after TransferCharReady()
void TransferPutByte(uint8_t byte);
void TransferPurgeInput();
void TransferPurgeOutput();
void TransferSendBreak();

int32_t SecondsOfDay();
// A pause that keeps the pump running, so queued output drains meanwhile.
void TransferPause(int ms);
// Waits up to ms milliseconds for a received byte, keeping the pump running;
// returns as soon as one waits (true) or when the time is up or the carrier
// is gone (false). Timed on TransferClock().
bool TransferWaitByte(int ms);

}  // namespace kiv::zmodem
