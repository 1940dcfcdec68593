// The comm layer: the caller's line, opened and set up by the method the
// control file names and used the same way whichever method opened it. The
// line sits in the platform's port table, so the transfer engine takes over
// the very line the door uses; the door never closes a line it was handed
// (that would hang up the caller), only a connection it made itself (/S).
#pragma once

#include <cstdint>
#include <string>

namespace kiv::platform {
class Line;
}

namespace kiv::door {

struct DoorConfig;

// How the caller's line is reached, in the order of precedence the control
// file gives them (a later keyword never weakens an earlier stronger one).
enum class CommMethod : uint8_t {
  kInternal,        // COM n's serial device: raw 8N1, RTS/CTS, at the clamped speed
  kDigi,            // a DigiBoard channel's serial device, at the speed it has
  kFossil,          // the handle the BBS left open; its speed set on a serial device
  kExtendedFossil,  // the same handle, taken over as the BBS left it
};

// FOSSIL or XFOSSIL: the caller is on the handle the BBS left open.
constexpr bool IsFossil(CommMethod method) {
  return method == CommMethod::kFossil || method == CommMethod::kExtendedFossil;
}

// The start-up report's line about the driver of the method for port: the
// handed-over line's description, the DigiBoard device's kernel driver;
// empty for the internal method.
std::string CommDriverDescription(CommMethod method, uint8_t port);

// FOSSIL and XFOSSIL on another line than standard input/output: puts the
// descriptor of /D (or of the drop file) or a connection to the address of
// /S in the handed-over line's place, once; nothing when neither is given.
// The door never closes a descriptor it was given, and closes the
// connection it made at the end. A descriptor that is not open or is not
// the line it is named as (DOOR32.SYS comm type 1: a terminal, type 2: a
// connected stream socket, /D: either), or an address that cannot be
// reached, ends the door (LineStartFailure).
void TakeCallerLine();
// The caller's line cannot be had: message on the local screen, then the
// door ends with err as its exit code and the message as its reason.
[[noreturn]] void LineStartFailure(const std::string& message, int err);
// Whether the telnet layer goes on the caller's line of FOSSIL or XFOSSIL:
// TELNET or RAW as the control file says; otherwise only on a telnet socket
// the door owns (one handed over by DOOR32.SYS comm type 2). Standard
// input/output and a connect-back socket reach the caller through the BBS's
// own telnet, which already escapes for the door.
bool TelnetWanted(const DoorConfig& config);

// Opens the line of the session's method for port and sets it up at speed;
// CommReady says whether there is a line. Opening again (after a transfer)
// sets the line up again.
void CommOpen(uint8_t port, int32_t speed);
// Why the last CommOpen found no line: the errno, and a text that names the
// line or the device ("cannot open COM1's device /dev/ttyS0: No such file
// or directory").
struct CommTrouble {
  int err = 0;
  std::string text;
};
CommTrouble CommOpenTrouble();
void CommSendChar(char ch);
void CommSend(const std::string& text);
// The next received character, or '\0' when none waits.
char CommReadChar();
bool CommCharAvailable();
// Received input waits in the door's own buffers (the line's read-ahead, the
// UTF-8 decoder's characters), where no wake-up of the descriptor tells of it.
bool CommInputBuffered();
bool CommCarrier();
// A count that moves whenever bytes arrive on the line, whether or not any
// of them reaches the door as data (telnet negotiation, NULs).
uint64_t CommBytesArrived();
// A wait for room in the line ended at the session's limit (SessionLimitReached):
// nothing the door sends waits for the caller any more.
bool CommOutputAbandoned();
// Waits until everything sent has left the line.
void CommFlushOutput();

// The hand-over around a transfer: the release drains what the door sent and
// leaves the line to the transfer engine, the reopen takes it back.
void DoorPortRelease();
void DoorPortReopen();
// After a transfer that broke off, the caller's program may still be
// streaming: sends it the cancel sequence, then drops everything received
// until the line has been quiet for quiet_ms (limit_ms at most; carrier loss
// and SIGTERM end the wait at once), so none of it is taken for commands.
void CommCancelAndSettle(int quiet_ms = 1'000, int limit_ms = 30'000);
// The end of the door: what was sent still goes out; the line stays open.
void CommShutdown();

// The line in use (null when none was opened): the idle wait watches it.
platform::Line* ActiveLine();
// No line, the serial devices closed (the session's reset).
void ResetComm();

}  // namespace kiv::door
