// The comm layer holds one line for whichever method opened it. The methods
// differ only in where the line comes from and how it is set up; after that
// the kernel's buffers are the only queues, and every operation is the
// line's own. For a caller whose terminal speaks UTF-8 the text is
// translated here, on the door's own road to the line: the transfer engine
// talks to the line directly and so sends and takes its bytes untouched.
#include "doorkit/comm.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "doorkit/digi_driver.h"
#include "doorkit/door_config.h"
#include "doorkit/door_init.h"
#include "doorkit/door_output.h"
#include "doorkit/door_session.h"
#include "doorkit/environment.h"
#include "doorkit/line_settings.h"
#include "doorkit/serial_device.h"
#include "doorkit/status_line.h"
#include "platform/clock.h"
#include "platform/descriptor.h"
#include "platform/line.h"
#include "platform/program_end.h"
#include "platform/tcp_connect.h"
#include "platform/utf8_codec.h"

namespace kiv::door {

namespace {

platform::Line* line = nullptr;  // owned by the platform or by serial_device.cc

constexpr size_t kMaxDriverId = 61;
// The internal method drives COM1..COM4.
constexpr uint8_t kInternalPorts = 4;
// Long enough for the sysop to read why the door did not start.
constexpr int kLineFailurePauseMs = 2000;
// A BBS that asks for a connect-back listens already; on the loopback
// address the answer is immediate.
constexpr int kConnectTimeoutMs = 10000;

// What the last CommOpen was asked for and why it found no line.
uint8_t opened_port = 0;
int open_error = 0;

// What TakeCallerLine put in place, so that a second call changes nothing.
int taken_fd = -1;
std::string taken_address;

// The link over fd that takes the handed-over line's place. The old link
// gives its descriptors their mode back first: they may be the same ones
// (/D0), and a mode given back after the new link saved it would stay.
std::unique_ptr<platform::Line> ReplaceLine(int fd, bool owned) {
  line = nullptr;  // it may be the link that goes
  platform::SetInheritedLine(nullptr);
  return owned ? platform::Line::Adopt(fd) : std::make_unique<platform::Line>(fd, fd);
}

// What the caller's descriptor must be, by who named it: the drop file's
// comm type says which line it hands over; /D may name either.
struct HandleRule {
  bool socket, terminal;
  const char* source;
  const char* wanted;
};

HandleRule HandleRuleOf(const DoorConfig& config) {
  if (config.Door32Socket)
    return {true, false, "DOOR32.SYS comm type 2", "a connected stream socket"};
  if (config.Door32Serial) return {false, true, "DOOR32.SYS comm type 1", "a terminal"};
  return {true, true, "/D", "a terminal or a connected stream socket"};
}

bool Fits(platform::HandleKind kind, const HandleRule& rule) {
  return (rule.socket && kind == platform::HandleKind::kConnectedStream) ||
         (rule.terminal && kind == platform::HandleKind::kTerminal);
}

// The exit code of a handle that does not fit: what is wrong with a socket
// where a socket may serve, otherwise that it is no socket or no terminal.
int RefusalCode(platform::HandleKind kind, const HandleRule& rule) {
  using platform::HandleKind;
  if (!rule.socket) return ENOTTY;
  if (kind == HandleKind::kListeningSocket || kind == HandleKind::kUnconnectedSocket)
    return ENOTCONN;
  if (kind == HandleKind::kOtherSocket) return EPROTOTYPE;
  return rule.terminal ? ENOTTY : ENOTSOCK;
}

// Before anything is read from or written to fd: a file, a pipe, a device
// such as /dev/zero or a socket nobody is on would take the door's start-up
// and feed it an end of file, or bytes without end.
void RequireCallerHandle(int fd, const std::string& name) {
  const platform::HandleFacts facts = platform::DescribeHandle(fd);
  if (facts.kind == platform::HandleKind::kClosed)
    LineStartFailure("The caller's " + name + " is not open", EBADF);
  const HandleRule rule = HandleRuleOf(Config());
  const std::string is =
      "The caller's " + name + " (" + rule.source + ") is " + platform::HandleKindName(facts.kind);
  if (!Fits(facts.kind, rule))
    LineStartFailure(is + "; it must be " + rule.wanted, RefusalCode(facts.kind, rule));
  if (!facts.reads_and_writes) LineStartFailure(is + " not open for reading and writing", EBADF);
}

void UseDescriptor(int fd) {
  const std::string name = "descriptor " + std::to_string(fd);
  RequireCallerHandle(fd, name);
  std::unique_ptr<platform::Line> taken = ReplaceLine(fd, false);
  taken->SetLabel(name);
  platform::SetInheritedLine(std::move(taken));
  taken_fd = fd;
}

// address is "host:port"; a numeric IPv6 host is written in brackets.
void ConnectBack(const std::string& address) {
  size_t colon = address.rfind(':');
  std::string host = colon == std::string::npos ? "" : address.substr(0, colon);
  std::string port = colon == std::string::npos ? address : address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  std::string why;
  int fd = platform::ConnectTcp(host, port, kConnectTimeoutMs, why);
  if (fd < 0) {
    int err = errno;
    LineStartFailure("Unable to connect to " + address + ": " + why, err);
  }
  std::unique_ptr<platform::Line> taken = ReplaceLine(fd, true);
  taken->SetLabel(address);
  platform::SetInheritedLine(std::move(taken));
  taken_address = address;
}

// A UTF-8 caller's input: the decoder holds a character cut between two
// reads, so that everything above sees whole CP437 characters only.
platform::Utf8Codec utf8;
std::string decoded;  // characters decoded and not yet read

// Reads the line until one whole character is decoded or nothing more waits.
bool DecodeWaiting() {
  while (decoded.empty() && line->ByteWaiting()) {
    const auto byte = static_cast<char>(line->ReadByte());
    utf8.Decode(std::string_view(&byte, 1), decoded);
  }
  return !decoded.empty();
}

void ForgetDecodedInput() {
  utf8 = platform::Utf8Codec();
  decoded.clear();
}

// The handle the BBS left open, when it is open; only a serial device takes
// the speed.
platform::Line* OpenFossil(int32_t speed) {
  platform::Line& inherited = platform::InheritedLine();
  if (!inherited.IsOpen()) return nullptr;
  inherited.SetSpeed(speed);
  return &inherited;
}

// Taken over as the BBS left it: nothing is set up, the queues start empty.
platform::Line* OpenExtendedFossil() {
  platform::Line& inherited = platform::InheritedLine();
  inherited.PurgeOutput();
  inherited.PurgeInput();
  return &inherited;
}

// Raw 8N1 with RTS/CTS at the clamped speed (the device opens with CLOCAL and
// HUPCL off). What arrived before the door opened the port again answers
// nothing the door asked, so it goes.
platform::Line* OpenInternal(uint8_t port, int32_t speed) {
  if (port < 1 || port > kInternalPorts) return nullptr;
  platform::Line* device = OpenSerialDevice(port);
  if (!device) return nullptr;
  device->SetSpeed(DeviceSpeed(speed));
  device->SetFormat(LineFrame(8, 'N', 1));
  device->PurgeInput();
  return device;
}

platform::Line* OpenLine(CommMethod method, uint8_t port, int32_t speed) {
  switch (method) {
    case CommMethod::kFossil:
      return OpenFossil(speed);
    case CommMethod::kExtendedFossil:
      return OpenExtendedFossil();
    case CommMethod::kInternal:
      return OpenInternal(port, speed);
    case CommMethod::kDigi:
      return OpenSerialDevice(port);  // the channel keeps the speed it has
  }
  return nullptr;
}

}  // namespace

void TakeCallerLine() {
  const DoorConfig& config = Config();
  if (!config.ConnectBack.empty()) {
    if (config.ConnectBack != taken_address) ConnectBack(config.ConnectBack);
  } else if (config.CallerFd >= 0 && config.CallerFd != taken_fd) {
    UseDescriptor(config.CallerFd);
  }
}

void LineStartFailure(const std::string& message, int err) {
  AttachSysopConsole(false);
  LocalWriteLine(message);
  DoorDelay(kLineFailurePauseMs);
  // Not a run-time error of the session: the message says it all.
  FailAtStart(err, message);
}

std::string CommDriverDescription(CommMethod method, uint8_t port) {
  switch (method) {
    case CommMethod::kFossil:
    case CommMethod::kExtendedFossil:
      return ("KIV line: " + platform::InheritedLine().Description()).substr(0, kMaxDriverId);
    case CommMethod::kDigi:
      return DigiDescription(port);
    case CommMethod::kInternal:
      break;
  }
  return "";
}

// The one place that decides on telnet. kAuto: only the raw socket DOOR32.SYS
// handed over as comm type 2; a connect-back (/S) takes that socket's place
// as the caller's line, and the BBS speaks telnet on it itself.
bool TelnetWanted(const DoorConfig& config) {
  switch (config.Telnet) {
    case TelnetMode::kOn:
      return true;
    case TelnetMode::kOff:
      return false;
    case TelnetMode::kAuto:
      break;
  }
  return config.Door32Socket && config.ConnectBack.empty();
}

void CommOpen(uint8_t port, int32_t speed) {
  const DoorConfig& config = Config();
  DoorState& state = State();
  errno = 0;
  line = OpenLine(config.Comm, port, speed);
  open_error = line ? 0 : errno;
  opened_port = port;
  // TELNET on a pipe or a terminal is the sysop's explicit wish and is
  // honoured there too. Opening again after a transfer keeps the codec and
  // its negotiated state.
  if (line && IsFossil(config.Comm) && TelnetWanted(config)) line->UseTelnet();
  // No wait for room outlasts the session's limits (the line's own Flush
  // included, which every output path ends in).
  if (line) line->LimitOutputWaits(SessionLimitReached);
  state.CommReady = line != nullptr;
  // Whatever the port number (none at all, 0, from a drop file without a
  // port field), transfers go over the line the door uses.
  if (line) platform::ServePort(port, line);
}

CommTrouble CommOpenTrouble() {
  const uint8_t port = opened_port;
  const std::string com = "COM" + std::to_string(port);
  if (IsFossil(Config().Comm)) {
    return {EBADF, "the caller's line, standard input/output, is not open"};
  }
  if (port == 0) return {EINVAL, "no COM port is named (the drop file, COMPORT or /C names one)"};
  if (Config().Comm == CommMethod::kInternal && port > kInternalPorts) {
    return {EINVAL, com + " is not one of the internal method's ports, COM1 to COM4"};
  }
  const int err = open_error != 0 ? open_error : EIO;
  return {err,
          "cannot open " + com + "'s device " + SerialDevicePath(port) + ": " + std::strerror(err)};
}

void CommSendChar(char ch) {
  if (Config().Utf8) {
    CommSend(std::string(1, ch));
  } else if (line) {
    line->Send(static_cast<uint8_t>(ch));
  }
}

void CommSend(const std::string& text) {
  if (!line) return;
  if (!Config().Utf8) {
    line->Send(text);
    return;
  }
  std::string encoded;
  utf8.Encode(text, encoded);
  line->Send(encoded);
}

char CommReadChar() {
  if (Config().Utf8) {
    if (!CommCharAvailable()) return '\0';
    const char ch = decoded.front();
    decoded.erase(0, 1);
    return ch;
  }
  int byte = line ? line->ReadByte() : -1;
  return byte < 0 ? '\0' : static_cast<char>(byte);
}

bool CommCharAvailable() {
  if (!line) return false;
  return Config().Utf8 ? DecodeWaiting() : line->ByteWaiting();
}

bool CommInputBuffered() { return line && (line->InputBuffered() || !decoded.empty()); }

bool CommCarrier() { return line && line->Carrier(); }

uint64_t CommBytesArrived() { return line ? line->bytes_read() : 0; }
bool CommOutputAbandoned() { return line && line->OutputAbandoned(); }

void CommFlushOutput() {
  if (line) line->Drain();
}

void DoorPortRelease() {
  DoorState& s = State();
  if (!s.PortOpen) return;
  s.PortOpen = false;
  CommFlushOutput();
  // From here the transfer engine reads the line; what the decoder held
  // would have been the engine's on a line without UTF-8.
  ForgetDecodedInput();
}

void DoorPortReopen() {
  const DoorConfig& config = Config();
  DoorState& state = State();
  CommOpen(config.ComPort, config.LockedBaud != 0 ? config.LockedBaud : config.Baud);
  state.PortOpen = true;
}

void CommCancelAndSettle(int quiet_ms, int limit_ms) {
  if (!line) return;
  // CANs for the peer's engine, backspaces to erase what its terminal shows.
  constexpr std::string_view kCancel = "\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b\b\b";
  line->Send(kCancel);
  line->Flush();
  platform::Clock& clock = SessionClock();
  const int64_t start = clock.Milliseconds();
  int64_t quiet_since = start;
  std::array<uint8_t, 4096> scrap;
  for (;;) {
    if (platform::StopSignalled() || !line->Carrier()) break;
    while (line->ReadInto(scrap) > 0) quiet_since = clock.Milliseconds();
    const int64_t left = std::min(quiet_since + quiet_ms, start + limit_ms) - clock.Milliseconds();
    if (left <= 0) break;
    // Input held back wakes nobody: it stays unread until our output leaves.
    const int fd = line->InputHeldBack() ? -1 : line->WakeFd();
    clock.Sleep(static_cast<int>(left), std::span<const int>(&fd, 1));
  }
  ForgetDecodedInput();
}

void CommShutdown() {
  DoorState& s = State();
  if (s.PortOpen) CommFlushOutput();
  s.PortOpen = false;
}

platform::Line* ActiveLine() { return line; }

void ResetComm() {
  line = nullptr;
  taken_fd = -1;
  taken_address.clear();
  opened_port = 0;
  open_error = 0;
  ForgetDecodedInput();
  CloseSerialDevices();
}

}  // namespace kiv::door
