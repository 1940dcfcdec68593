// The caller's line: a byte link over a file descriptor pair (the BBS's
// standard input/output, an inherited socket, or a serial device). Output is
// buffered and written in bursts; input is read ahead into a buffer. The
// descriptors stay open for the whole run (closing them would hang up the
// caller); the link only changes their mode and gives it back on Restore().
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::platform {

enum class LineKind { kSerial, kPseudoTerminal, kSocket, kPipe, kFile, kOther, kClosed };

class Line {
 public:
  // Takes over in_fd for reading and out_fd for writing (the same for a
  // socket or a device). A terminal is put in raw mode (8-bit clean, no flow
  // control, no signal keys, no extended input processing), descriptors are
  // made non-blocking; both are given back by Restore() or the destructor.
  Line(int in_fd, int out_fd);
  ~Line();
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  // Opens a serial device read-write (raw, CLOCAL off, HUPCL off); nullptr
  // with errno on failure.
  static std::unique_ptr<Line> OpenDevice(const std::string& path);

  bool IsOpen() const { return kind_ != LineKind::kClosed; }
  LineKind kind() const { return kind_; }
  bool IsSerialDevice() const { return kind_ == LineKind::kSerial; }
  // What the line is, for the start-up report: "/dev/pts/3 (terminal)",
  // "socket", "pipe", ...
  std::string Description() const;

  // Queues bytes; a full buffer (4 KiB) is written out at once.
  void Send(uint8_t byte);
  void Send(std::string_view bytes);
  // Writes everything queued, waiting for room; gives up when the peer hangs up.
  void Flush();
  // Flush, then wait until a device has sent it all.
  void Drain();
  void PurgeInput();
  void PurgeOutput();

  // A received byte waits. Reads ahead from the descriptor at most every few
  // milliseconds, so that the test costs no system call on a hot loop.
  bool ByteWaiting();
  // The next received byte, or -1 when none waits.
  int ReadByte();
  // Reads what has arrived now, flushes queued output, and notices a hang-up.
  void Refresh();

  // The peer is there: a serial device's DCD, otherwise no end of file, EIO,
  // EPIPE, ECONNRESET or SIGHUP seen. Cheap: the device state is asked for at
  // most every few milliseconds.
  bool Carrier();

  // Serial devices only; false otherwise.
  bool SetSpeed(int32_t bits_per_second);
  void SendBreak();

  int WakeFd() const { return in_fd_; }
  // Gives the descriptors their mode and flags back (idempotent).
  void Restore();

  // write(2) calls made so far, for measuring bursts.
  int64_t write_calls() const { return write_calls_; }

 private:
  struct SavedMode;

  void Classify();
  void EnterRawMode();
  void ReadAvailable();
  void CheckPeer();
  bool WaitWritable();
  bool IsTerminal() const {
    return kind_ == LineKind::kSerial || kind_ == LineKind::kPseudoTerminal;
  }
  void NoteHangup() {
    hung_up_ = true;
    out_.clear();
  }

  int in_fd_ = -1;
  int out_fd_ = -1;
  LineKind kind_ = LineKind::kClosed;
  std::string device_name_;
  std::vector<uint8_t> out_;
  std::deque<uint8_t> in_;
  bool hung_up_ = false;
  bool owns_fds_ = false;  // opened by OpenDevice: closed at the end
  int64_t last_read_ms_ = -1;
  int64_t last_carrier_ms_ = -1;
  int64_t write_calls_ = 0;
  std::unique_ptr<SavedMode> saved_;
};

// The handle the BBS left open for the door: standard input/output unless a
// test (or a later set-up step) puts another link in its place.
Line& InheritedLine();
void SetInheritedLine(std::unique_ptr<Line> line);
// Gives back the mode of the inherited line, when one was made (program end).
void RestoreLines();

// Process-wide table of the link that serves each COM port number (1..255),
// so that the transfer engine takes over exactly the link the door uses.
void ServePort(int port, Line* line);
Line* PortLink(int port);
void ClearPortTable();

}  // namespace kiv::platform
