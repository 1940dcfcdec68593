// The transfer serial driver: takes over the link that serves a COM port
// (the platform's port table) for the length of a transfer, with its own
// receive and transmit queues and XON/XOFF flow control, and gives it back.
// A pump moves bytes between the descriptor and the queues whenever the
// engine reads, writes, tests or waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/line.h"

namespace kiv::zmodem {

class ReceiveQueue;

// The line is taken as the door set it up: its speed and frame stay as they
// are (a locked speed, a DIGI channel's, the BBS's under XFOSSIL).
bool TransferPortOpen(int16_t port);
void TransferPortClose();
// False once the peer has hung up (or SIGHUP came) or the transfer was
// stopped.
bool TransferCarrier();
// The transfer was ended from outside the protocol: SIGTERM or SIGHUP, the
// caller's time (TransferEndsBy), or no progress for a minute. The peer was
// sent the cancel sequence unless it had hung up; the carrier counts as gone.
bool TransferStopped();
// The position in the file being moved; a position past every earlier one
// is progress. TransferNextFile starts the count again for the next file.
void TransferProgress(int64_t position);
void TransferNextFile();
bool TransferCharReady();
uint8_t TransferGetByte();  // only after TransferCharReady()
void TransferPutByte(uint8_t byte);
void TransferPurgeInput();
// Once the exchange has ended cleanly, what the peer sent past its last
// protocol byte is the caller typing as their program ends: at the close it
// goes back to the line for the door (after `first`, a byte already read,
// when given), rather than being dropped with the queues.
void TransferLeaveUnread(std::optional<uint8_t> first = std::nullopt);
void TransferPurgeOutput();
void TransferSendBreak();

// A pause that keeps the pump running, so queued output drains meanwhile;
// it ends at once when the carrier is gone.
void TransferPause(int ms);
// The pause after something the peer is to answer (a header, a subpacket that
// waits, "OO"): it lets what was sent leave and gives the peer room to
// answer, and ends as soon as there is nothing left to wait for. Once the
// transmit queue has gone to the line, it ends when a received byte waits or
// after kSettleMs of quiet; at once when the carrier is gone; after ms at the
// latest. On a serial device the quiet does not end it, as the device may
// still be sending what the kernel holds.
void TransferAwaitPeer(int ms);
inline constexpr int kSettleMs = 50;
// The wait for an answer that a peer which has gone may never send (the
// sender's closing "OO", which lrzsz's sz can flush away as it ends): true
// as soon as a received byte waits. It gives up (false) at once when the
// carrier is gone and, on any link but a serial device, once all our output
// has reached the peer as far as the link tells (TransferOutputInFlight) and
// nothing has come for quiet_ms since; after ms at the latest.
bool TransferAwaitAnswer(int ms, int quiet_ms);
// The pause after the last bytes of a session ("OO"), which nobody answers:
// it ends as soon as they have reached the peer as far as the link tells
// (TransferOutputInFlight: the kernel's own queue included), a received byte
// waits or the carrier is gone; after ms at the latest. On a serial device
// only a byte or the carrier ends it early, as a modem may still hold what
// the device has sent.
void TransferAwaitDelivery(int ms);
// A function the pump calls at every turn, nullptr for none: while a tick
// is set, every sleep of the driver is cut into steps of kTickMs at most,
// so that through every wait of the engine it runs at least that often
// (the status window keeps its figures current with it).
void TransferTickWith(void (*tick)());
inline constexpr int kTickMs = 100;
// Waits up to ms milliseconds for a received byte, keeping the pump running;
// returns as soon as one waits (true) or when the time is up or the carrier
// is gone (false). Timed on TransferClock().
bool TransferWaitByte(int ms);

// Bulk access to the queues for the frame layer's data loops, so that a
// subpacket costs a few calls rather than a few per byte. None of these does
// any I/O.
// The received bytes waiting, oldest first, up to the queue's wrap.
std::span<const uint8_t> TransferInputRun();
// Lets go of the first n of them, with the flow control of n TransferGetByte
// calls (an XON may be queued).
void TransferInputTaken(size_t n);
// The transmit queue's free space from its write position up to the wrap.
std::span<uint8_t> TransferOutputRoom();
// Queues the first n bytes of that space, filled in by the caller.
void TransferOutputAdded(size_t n);
// When the byte last taken from the receive queue came in, on the transfer
// clock: an answer the engine reads may have waited there while it wrote.
int64_t TransferTakenArrivedMs();
// The bytes the transfer has written to the line so far, and the count at
// which the next byte queued will have been written (unless purged first).
uint64_t TransferBytesWritten();
uint64_t TransferNextByteMark();
// Some of our output has not yet reached the peer as far as the link tells:
// it waits in the transmit queue or the line, or the kernel still holds it
// (Line::OutputInKernel). The peer cannot have answered the last of it yet.
bool TransferOutputInFlight();
// How many bytes of that output wait in front of the line: the transmit
// queue and what the kernel holds (as it counts them: a local socket counts
// its buffers' overhead too). TransferNextByteMark() less this is what has
// gone onto the line. Nothing on a TCP socket, where the kernel's count
// includes what the network carries unacknowledged.
std::optional<size_t> TransferOutputQueued();

// The receive queue a transfer gets on a line of this kind: on a serial
// device 2 KiB under the XON/XOFF rules; on any other link (socket, pipe,
// pseudo-terminal), which holds its writer back in the kernel once its
// buffer fills, 64 KiB without flow control, read in blocks of that size.
ReceiveQueue TransferReceiveQueueFor(platform::LineKind kind);
// Tests: treat every line as a serial device, so that the XON/XOFF rules can
// be watched over a socketpair.
void TransferReadAsSerial(bool on);

}  // namespace kiv::zmodem
