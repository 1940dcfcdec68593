// The caller's line: a byte link over a file descriptor pair (the BBS's
// standard input/output, an inherited socket, or a serial device). Output is
// buffered and written in bursts; input is read ahead into a buffer. The
// descriptors stay open for the whole run (closing them would hang up the
// caller); the link only changes their mode and gives it back on Restore().
//
// On a telnet connection the door owns, UseTelnet() puts a telnet codec
// between the descriptor and every read and write, so that the door kit and
// the transfer engine above see the caller's data only.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv::platform {

class TelnetCodec;

enum class LineKind { kSerial, kPseudoTerminal, kSocket, kPipe, kFile, kOther, kClosed };

enum class Parity : uint8_t { kNone, kOdd, kEven, kMark, kSpace };

// The character frame of a serial device, and whether the kernel holds
// output back while the modem drops CTS (and drops RTS when input fills up).
struct LineFormat {
  int data_bits = 8;  // 5..8
  Parity parity = Parity::kNone;
  int stop_bits = 1;  // 1 or 2
  bool rts_cts = false;
};

class Line {
 public:
  // Takes over in_fd for reading and out_fd for writing (the same for a
  // socket or a device). A terminal is put in raw mode (8-bit clean, no flow
  // control, no signal keys, no extended input processing), the master side
  // of a pseudo-terminal excepted (raw already; its mode is the slave's),
  // descriptors are made non-blocking, and a TCP socket (IPv4 or IPv6) sends
  // without Nagle's delay (TCP_NODELAY); all is given back by Restore() or
  // the destructor. A TCP socket acknowledges at once what each read brings
  // (TCP_QUICKACK), so that a peer under Nagle's algorithm sends its next
  // small write without waiting for a delayed acknowledgement.
  Line(int in_fd, int out_fd);
  ~Line();
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  // Opens a serial device read-write (raw, CLOCAL off, HUPCL off); nullptr
  // with errno on failure. HUPCL stays off when the mode is given back, so
  // neither Restore() nor closing the device drops DTR.
  static std::unique_ptr<Line> OpenDevice(const std::string& path);
  // A link over fd that owns it: closed when the link goes (a connection the
  // door made itself).
  static std::unique_ptr<Line> Adopt(int fd);

  bool IsOpen() const { return kind_ != LineKind::kClosed; }
  LineKind kind() const { return kind_; }
  bool IsSerialDevice() const { return kind_ == LineKind::kSerial; }
  // What the line is, for the start-up report: "/dev/pts/3 (terminal)",
  // "socket", "pipe", "127.0.0.1:5000 (socket)" ...; ", telnet" follows when
  // the telnet layer is on.
  std::string Description() const;
  // Names a line whose kind has no name of its own in the report (a socket,
  // a pipe): "descriptor 5", "127.0.0.1:5000".
  void SetLabel(std::string label) { label_ = std::move(label); }

  // Speaks telnet from now on: sends the door's option requests, decodes all
  // that is received (answering the caller's negotiation) and encodes all
  // that is sent. Calling it again changes nothing.
  void UseTelnet();
  bool TelnetOn() const { return telnet_ != nullptr; }
  // The caller's window height as the caller's telnet last reported it
  // (NAWS); 0 without telnet, before a report, or when the caller's telnet
  // does not know it.
  int TelnetRows() const;
  // A terminal's window height as the kernel holds it now (TIOCGWINSZ:
  // whoever runs the pseudo-terminal's master side sets it); 0 on every
  // other kind of line and where nobody has set it. One ioctl on a terminal.
  int TerminalRows() const;
  // Output is queued or encoded and not yet written (WriteFrom with nothing
  // to take writes it, without waiting).
  bool OutputPending() const { return !out_.empty() || !wire_.empty(); }
  // Bytes written that the kernel still holds on their way to the peer: a
  // socket's send queue (on a local socket what the peer has not read, counted
  // with the kernel's own overhead; on TCP what the peer has not acknowledged),
  // a terminal's output queue, what a pipe holds. 0 where the line does not say.
  size_t OutputInKernel() const;
  // OutputInKernel counts only what waits in front of the line, not what a
  // network carries unacknowledged (all lines but a TCP socket).
  bool KernelHoldsOnlyAQueue() const { return !tcp_; }
  // The most one write(2) hands the descriptor: small on a pseudo-terminal,
  // which passes data on best in small writes; unbounded on other lines.
  size_t WriteSize() const;

  // Queues bytes; a full buffer (4 KiB) is written out at once.
  void Send(uint8_t byte);
  void Send(std::string_view bytes);
  // Writes everything queued, waiting for room; gives up when the peer hangs
  // up, on SIGHUP or SIGTERM, or when the output limit says so.
  void Flush();
  // A wait for room asks `reached` (nullptr: nothing) every 100 ms; once it
  // says so, that wait and every later one give up at once, as they do
  // when the caller hangs up, and what could not be written is dropped
  // (the session's time and inactivity limits, which a caller who reads
  // nothing must not outlive). The carrier stays.
  void LimitOutputWaits(bool (*reached)()) { output_limit_ = reached; }
  // A wait for room was given up at the output limit.
  bool OutputAbandoned() const { return output_abandoned_; }
  // Flush, then wait until a device has sent it all.
  void Drain();
  // Drops what has been received and not read, the kernel's queue included.
  void PurgeInput();
  void PurgeOutput();

  // A received byte waits. Reads ahead from the descriptor at most every few
  // milliseconds, so that the test costs no system call on a hot loop.
  bool ByteWaiting();
  // The next received byte, or -1 when none waits.
  int ReadByte();
  // Puts bytes back in front of what waits to be read (decoded bytes, as a
  // driver with its own ring took them): what a transfer read past its end.
  void Unread(std::span<const uint8_t> bytes) { in_.insert(in_.begin(), bytes.begin(), bytes.end()); }
  // With telnet: what the descriptor has not taken of the answers to the
  // caller's negotiation and of the encoded output has reached a bound (16
  // KiB), and nothing more is read until it takes some (ReadInto takes
  // nothing new; WaitReady waits for room, not input), so that a caller who
  // sends and never reads is held back by the kernel's buffers instead of
  // filling the door's.
  bool InputHeldBack() const;
  // Bytes read ahead (decoded, with telnet) wait in the link's own buffer:
  // the descriptor may no longer be readable, so a sleep on it would not end.
  bool InputBuffered() const { return !in_.empty(); }
  // Reads what has arrived now, flushes queued output, and notices a hang-up.
  void Refresh();

  // Bulk input for a driver with its own ring (the transfer engine): hands out
  // the bytes read ahead first, otherwise makes one read(2) into the two parts
  // (the second is filled only after the first; with telnet, of at most their
  // size, decoded into them). Never waits; the count taken, 0 when nothing
  // has arrived (or only negotiation) or the peer is gone.
  size_t ReadInto(std::span<uint8_t> first, std::span<uint8_t> second = {});
  // Bulk output: what Send queued goes first, then as much of the two parts as
  // the descriptor takes now, in writes of at most WriteSize() bytes each
  // (one on most lines). Never waits; the count of the parts' bytes taken.
  // With telnet the parts are taken whole once the previous encoded chunk has
  // gone: encoded, written as far as the descriptor takes, and the rest kept
  // for the next call or Flush.
  size_t WriteFrom(std::span<const uint8_t> first, std::span<const uint8_t> second = {});
  // Waits up to ms for the line to become readable and/or writable, as asked
  // (or for a hang-up or a signal); true when it did before the time ran out.
  // While input is held back, readable means writable.
  bool WaitReady(int ms, bool readable, bool writable);
  // An end of file or a hang-up error has been seen.
  bool HungUp() const { return hung_up_; }

  // The peer is there: a serial device's DCD, otherwise no end of file, EIO,
  // EPIPE, ECONNRESET or SIGHUP seen. Cheap: the device state is asked for at
  // most every few milliseconds; a pseudo-terminal whose mode the program on
  // its master side has changed is then put back in raw mode.
  bool Carrier();
  // The same, asking the kernel now rather than at the next look.
  bool CarrierNow();

  // The modem's CTS: a serial device's status line (asked for at most every
  // few milliseconds, with the carrier); true on every other kind of line,
  // which has no such signal (a pseudo-terminal included).
  bool ClearToSend();

  // Serial devices only; false otherwise. The speed is the nearest one
  // termios offers (NearestTermiosSpeed), set through the speed seam.
  bool SetSpeed(int32_t bits_per_second);
  bool SetFormat(const LineFormat& format);
  void SendBreak();

  int WakeFd() const { return in_fd_; }
  // The descriptor whose room to write a wait for output watches.
  int RoomFd() const { return out_fd_; }
  // Gives the descriptors their mode and flags back (idempotent).
  void Restore();

  // write(2) calls made so far, for measuring bursts.
  int64_t write_calls() const { return write_calls_; }
  // Bytes the read-ahead has taken from the descriptor, before telnet
  // decoding: input arrived, whether or not any of it is data.
  uint64_t bytes_read() const { return bytes_read_; }
  // How often the program on a pseudo-terminal's master side has been seen
  // to change the line's mode (at the looks of Carrier). lrzsz's programs
  // set the terminal's mode as they start and give it back as they end, so
  // a change after the last exchange tells that the peer's program has ended.
  uint64_t mode_changes() const { return mode_changes_; }

 private:
  struct SavedMode;

  void Classify();
  std::string KindDescription() const;
  void EnterRawMode();
  void KeepRawMode();
  void ReadAvailable();
  void AcknowledgeAtOnce();
  void DecodeInto(std::string_view raw);
  size_t ReadDecoded(std::span<uint8_t> first, std::span<uint8_t> second);
  size_t WriteEncoded(std::span<const uint8_t> first, std::span<const uint8_t> second);
  bool PushWire();
  size_t WriteWaiting(std::string_view bytes);
  size_t WriteNow(std::span<const uint8_t> first, std::span<const uint8_t> second = {});
  size_t WriteOnce(std::span<const uint8_t> first, std::span<const uint8_t> second);
  void DiscardReadable();
  void PollPeer();
  void CheckPeer();
  bool WaitWritable();
  bool IsTerminal() const {
    return kind_ == LineKind::kSerial || kind_ == LineKind::kPseudoTerminal;
  }
  void NoteHangup();
  void KeepWhatArrived();

  int in_fd_ = -1;
  int out_fd_ = -1;
  LineKind kind_ = LineKind::kClosed;
  std::string device_name_;
  std::string label_;
  std::vector<uint8_t> out_;
  std::deque<uint8_t> in_;
  // Telnet only: bytes for the wire not written yet (the codec's answers and
  // encoded output). out_ holds the door's own bytes, encoded when written.
  std::string wire_;
  std::unique_ptr<TelnetCodec> telnet_;
  bool hung_up_ = false;
  bool (*output_limit_)() = nullptr;
  bool output_abandoned_ = false;
  bool owns_fds_ = false;    // from OpenDevice or Adopt: closed at the end
  bool pty_master_ = false;  // the master side of a pseudo-terminal
  bool tcp_ = false;         // a TCP socket
  int64_t last_read_ms_ = -1;
  int64_t last_carrier_ms_ = -1;
  int modem_bits_ = -1;  // the last TIOCMGET answer; -1 when the device has none
  int64_t write_calls_ = 0;
  uint64_t bytes_read_ = 0;
  uint64_t mode_changes_ = 0;
  uint64_t mode_stamp_ = 0;  // the mode last seen or set; 0 before the first look
  std::unique_ptr<SavedMode> saved_;
};

// Where a serial device's speed goes: termios unless a test puts a recorder
// in its place (UseSpeedSetter). The speed is already the nearest termios
// one.
class SpeedSetter {
 public:
  virtual ~SpeedSetter() = default;
  virtual bool SetSpeed(int fd, int32_t bits_per_second) = 0;
};
// nullptr gives termios back. While a setter is in place, a line made on a
// pseudo-terminal's slave counts as a serial device, so that what the door
// and the transfer engine set on a serial line shows without a real port.
void UseSpeedSetter(SpeedSetter* setter);

// The termios speed nearest to bits_per_second (a tie goes to the faster
// one: a modem takes data faster than its link, not slower).
int32_t NearestTermiosSpeed(int32_t bits_per_second);

// The name of the kernel driver behind a terminal device ("serial8250",
// "ftdi_sio", ...) from sysfs, following symbolic links of the path; empty
// when the system does not say (a pseudo-terminal, a missing device).
std::string TtyDriverName(const std::string& device_path);

// The handle the BBS left open for the door: standard input/output unless a
// test (or a later set-up step) puts another link in its place.
Line& InheritedLine();
void SetInheritedLine(std::unique_ptr<Line> line);
// Gives back the mode of the inherited line, when one was made (program end).
void RestoreLines();

// Process-wide table of the link that serves each COM port number (1..255,
// and 0 for a handed-over line that has no port number), so that the
// transfer engine takes over exactly the link the door uses.
void ServePort(int port, Line* line);
Line* PortLink(int port);
void ClearPortTable();

}  // namespace kiv::platform
