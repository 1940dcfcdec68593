// The caller's line over POSIX descriptors. Output collects in out_ and goes
// out in one write(2) (a few small ones on a pseudo-terminal) when 4 KiB have
// gathered or when someone waits (Flush, a read, an idle wait), so a screen
// of text costs a caller a burst, not a system call per character. Input is
// read ahead in chunks into in_, at most every couple of milliseconds when
// the buffer runs dry. A hang-up is noticed from an end of file, EIO, EPIPE,
// ECONNRESET, a POLLHUP/POLLERR, a serial device's DCD, or SIGHUP; the bytes
// the peer sent before it hung up are still handed out before the carrier
// counts as gone.
//
// With telnet, received bytes are decoded as they are read (the codec's
// answers join wire_), and the door's output is encoded as it is written;
// the bulk paths stay one system call per chunk.
#include "platform/line.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "platform/program_end.h"
#include "platform/telnet_codec.h"

namespace kiv::platform {

namespace {

constexpr size_t kOutputBurst = 4096;  // queued bytes that trigger a write
constexpr size_t kReadChunk = 4096;
// Telnet output the descriptor has not taken, beyond which nothing more is
// read: a transfer's chunk encoded (4 KiB at most) and the answers to a few
// reads fit; a caller who sends and never reads goes past it.
constexpr size_t kHeldWireLimit = 16 * 1024;
// At most this much is read after a hang-up: an input that goes on writing
// after the output has gone is not followed for ever.
constexpr size_t kHangupReadLimit = 4 * 1024 * 1024;
constexpr int64_t kReadIntervalMs = 2;     // read-ahead rate on a hot ByteWaiting loop
constexpr int64_t kCarrierIntervalMs = 5;  // how often the device state is asked for
constexpr int kWritableStepMs = 100;       // Flush looks at the signal flags this often
// A pseudo-terminal hands every write to the kernel's flush worker as a
// buffer of its own, which the worker passes to the reader's side as soon as
// it is written. Small writes keep the worker and the reader busy while the
// next ones are made; a write larger than one of the kernel's buffers (1792
// bytes on 4 KiB pages) is split over two and halves what the terminal holds
// on its way. Sockets, pipes and serial devices take large writes best.
constexpr size_t kTerminalWriteSize = 512;

int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool IsHangupError(int err) { return err == EPIPE || err == ECONNRESET || err == EIO; }

struct SpeedEntry {
  int32_t bits_per_second;
  speed_t code;
};

constexpr SpeedEntry kSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// Ascending, so that of two equally near speeds the later, faster one wins.
const SpeedEntry& NearestSpeed(int32_t bits_per_second) {
  const SpeedEntry* best = &kSpeeds[0];
  for (const SpeedEntry& entry : kSpeeds) {
    if (std::labs(entry.bits_per_second - bits_per_second) <=
        std::labs(best->bits_per_second - bits_per_second))
      best = &entry;
  }
  return *best;
}

// 8-bit clean raw mode: no flow control keys (XON, XOFF), no signal keys, no
// extended input processing (which would swallow 0x0F and 0x16), no output
// processing; each read returns what has arrived.
void MakeRaw(termios& t, bool serial_device) {
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  if (serial_device) {
    // Watch DCD (CLOCAL off) and leave DTR up when the descriptor closes, so
    // that the BBS, not the door, decides when the caller is hung up. RTS/CTS
    // stays off until a driver asks for it (SetFormat).
    t.c_cflag &= ~static_cast<tcflag_t>(CLOCAL | HUPCL | CRTSCTS);
  }
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

// The fields MakeRaw decides.
bool SameRawFields(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cflag == b.c_cflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

// The whole mode in one number, so that the Line can tell any change of it
// without keeping a termios.
uint64_t ModeStamp(const termios& t) {
  uint64_t stamp = 1469598103934665603u;  // FNV-1a
  auto add = [&stamp](uint64_t value) { stamp = (stamp ^ value) * 1099511628211u; };
  add(t.c_iflag);
  add(t.c_oflag);
  add(t.c_cflag);
  add(t.c_lflag);
  for (cc_t c : t.c_cc) add(c);
  return stamp;
}

SpeedSetter* speed_setter = nullptr;  // null: termios

bool SetTermiosSpeed(int fd, int32_t bits_per_second) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  const speed_t code = NearestSpeed(bits_per_second).code;
  if (cfsetispeed(&t, code) != 0 || cfsetospeed(&t, code) != 0) return false;
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

bool StartsWith(const std::string& s, std::string_view prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

std::string_view AsText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// An integer socket option; -1 when the descriptor has none such.
int SocketOption(int fd, int level, int name) {
  int value = -1;
  socklen_t length = sizeof value;
  return getsockopt(fd, level, name, &value, &length) == 0 ? value : -1;
}

bool IsTcpStream(int fd) {
  int domain = SocketOption(fd, SOL_SOCKET, SO_DOMAIN);
  return (domain == AF_INET || domain == AF_INET6) &&
         SocketOption(fd, SOL_SOCKET, SO_TYPE) == SOCK_STREAM &&
         SocketOption(fd, SOL_SOCKET, SO_PROTOCOL) == IPPROTO_TCP;
}

// The line writes in bursts already; Nagle's algorithm would hold back the
// small write that ends one (a prompt, a transfer's last frames) until the
// caller's delayed acknowledgement of the one before. True when the option
// was off and is on now, so that Restore() turns it off again.
bool SetNoDelay(int fd) {
  if (!IsTcpStream(fd) || SocketOption(fd, IPPROTO_TCP, TCP_NODELAY) != 0) return false;
  int on = 1;
  return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

void ClearNoDelay(int fd) {
  int off = 0;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &off, sizeof off);
}

}  // namespace

// What the line was like before we took it over.
struct Line::SavedMode {
  int in_flags = -1;
  int out_flags = -1;
  bool has_termios = false;
  termios terminal{};
  bool no_delay_set = false;  // TCP_NODELAY turned on by us
  bool restored = false;
};

Line::Line(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {
  out_.reserve(kOutputBurst);
  Classify();
  if (kind_ == LineKind::kClosed) {
    hung_up_ = true;
    return;
  }
  saved_ = std::make_unique<SavedMode>();
  // Save both descriptors' flags before touching either: standard input and
  // output often share one open file description.
  saved_->in_flags = fcntl(in_fd_, F_GETFL);
  if (out_fd_ != in_fd_) saved_->out_flags = fcntl(out_fd_, F_GETFL);
  if (saved_->in_flags >= 0) fcntl(in_fd_, F_SETFL, saved_->in_flags | O_NONBLOCK);
  if (saved_->out_flags >= 0) fcntl(out_fd_, F_SETFL, saved_->out_flags | O_NONBLOCK);
  if (kind_ == LineKind::kSocket) saved_->no_delay_set = SetNoDelay(out_fd_);
  // A master's own mode is raw from the start; a mode request on it would act
  // on the program on the slave side, which keeps the mode it chose.
  if (IsTerminal() && !pty_master_) EnterRawMode();
}

Line::~Line() {
  Flush();
  Restore();
  for (int port = 0; port <= 255; ++port) {
    if (PortLink(port) == this) ServePort(port, nullptr);
  }
  if (owns_fds_) {
    close(in_fd_);
    if (out_fd_ != in_fd_) close(out_fd_);
  }
}

void Line::Classify() {
  if (fcntl(in_fd_, F_GETFD) < 0 || fcntl(out_fd_, F_GETFD) < 0) {
    kind_ = LineKind::kClosed;
    return;
  }
  struct stat st {};
  if (fstat(in_fd_, &st) != 0) {
    kind_ = LineKind::kOther;
  } else if (S_ISSOCK(st.st_mode)) {
    kind_ = LineKind::kSocket;
    tcp_ = IsTcpStream(out_fd_);
  } else if (S_ISFIFO(st.st_mode)) {
    kind_ = LineKind::kPipe;
  } else if (S_ISREG(st.st_mode)) {
    kind_ = LineKind::kFile;
  } else if (isatty(in_fd_)) {
    char name[256] = "";
    if (ttyname_r(in_fd_, name, sizeof name) == 0) device_name_ = name;
    // A master (named /dev/ptmx) answers with its slave's number.
    int slave_number = 0;
    pty_master_ = ioctl(in_fd_, TIOCGPTN, &slave_number) == 0;
    bool pseudo = pty_master_ || StartsWith(device_name_, "/dev/pts/") ||
                  StartsWith(device_name_, "/dev/pty");
    const bool as_serial = speed_setter && !pty_master_;  // see UseSpeedSetter
    kind_ = pseudo && !as_serial ? LineKind::kPseudoTerminal : LineKind::kSerial;
  } else {
    kind_ = LineKind::kOther;
  }
}

void Line::EnterRawMode() {
  termios t{};
  if (tcgetattr(in_fd_, &t) != 0) return;
  saved_->terminal = t;
  saved_->has_termios = true;
  MakeRaw(t, IsSerialDevice());
  tcsetattr(in_fd_, TCSANOW, &t);
}

void Line::Restore() {
  if (!saved_ || saved_->restored) return;
  saved_->restored = true;
  if (saved_->has_termios) tcsetattr(in_fd_, TCSANOW, &saved_->terminal);
  if (saved_->in_flags >= 0) fcntl(in_fd_, F_SETFL, saved_->in_flags);
  if (saved_->out_flags >= 0) fcntl(out_fd_, F_SETFL, saved_->out_flags);
  if (saved_->no_delay_set) ClearNoDelay(out_fd_);
}

std::unique_ptr<Line> Line::OpenDevice(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  std::unique_ptr<Line> line = Adopt(fd);
  // Giving the device its old mode back must not hang up the caller either.
  if (line->saved_ && line->saved_->has_termios)
    line->saved_->terminal.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  return line;
}

std::unique_ptr<Line> Line::Adopt(int fd) {
  auto line = std::make_unique<Line>(fd, fd);
  line->owns_fds_ = true;
  return line;
}

std::string Line::Description() const { return KindDescription() + (telnet_ ? ", telnet" : ""); }

std::string Line::KindDescription() const {
  std::string kind;
  switch (kind_) {
    case LineKind::kSerial:
      if (device_name_.empty() && label_.empty()) return "serial device";
      kind = "serial";
      break;
    case LineKind::kPseudoTerminal:
      kind = "terminal";
      break;
    case LineKind::kSocket:
      kind = "socket";
      break;
    case LineKind::kPipe:
      kind = "pipe";
      break;
    case LineKind::kFile:
      kind = "file";
      break;
    case LineKind::kOther:
      kind = "other";
      break;
    case LineKind::kClosed:
      return "closed";
  }
  const std::string& name = device_name_.empty() ? label_ : device_name_;
  return name.empty() ? kind : name + " (" + kind + ")";
}

// What was read ahead before is decoded too: it came from the caller's telnet.
void Line::UseTelnet() {
  if (telnet_) return;
  telnet_ = std::make_unique<TelnetCodec>();
  wire_ += telnet_->Start();
  std::string raw(in_.begin(), in_.end());
  in_.clear();
  DecodeInto(raw);
  Flush();
}

int Line::TelnetRows() const { return telnet_ ? telnet_->CallerWindow().rows : 0; }

int Line::TerminalRows() const {
  winsize size{};
  if (!IsTerminal() || ioctl(in_fd_, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_row;
}

void Line::DecodeInto(std::string_view raw) {
  std::string data;
  telnet_->Decode(raw, data, wire_);
  in_.insert(in_.end(), data.begin(), data.end());
}

void Line::Send(uint8_t byte) {
  out_.push_back(byte);
  if (out_.size() >= kOutputBurst) Flush();
}

void Line::Send(std::string_view bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  if (out_.size() >= kOutputBurst) Flush();
}

void Line::Flush() {
  if (telnet_) {
    telnet_->Encode(AsText(out_), wire_);
    out_.clear();
    WriteWaiting(wire_);
  } else {
    WriteWaiting(AsText(out_));
  }
  // Output that could not be written to a caller who is gone (or while the
  // program is being stopped) is dropped.
  out_.clear();
  wire_.clear();
}

// Writes all of bytes, waiting for room; the count written before the peer
// hung up or the program was told to stop.
size_t Line::WriteWaiting(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size() && !hung_up_) {
    const char* data = bytes.data() + done;
    size_t length = std::min(bytes.size() - done, WriteSize());
    ++write_calls_;
    // A socket is written with MSG_NOSIGNAL, so a closed peer never raises
    // SIGPIPE even before the signal handlers are installed.
    ssize_t n = kind_ == LineKind::kSocket ? send(out_fd_, data, length, MSG_NOSIGNAL)
                                           : write(out_fd_, data, length);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      if (HangupSignalled() || StopSignalled()) break;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitWritable()) break;
    } else {
      NoteHangup();  // EPIPE, ECONNRESET, EIO or a descriptor that takes nothing
    }
  }
  return done;
}

size_t Line::WriteSize() const {
  return kind_ == LineKind::kPseudoTerminal ? kTerminalWriteSize
                                            : std::numeric_limits<size_t>::max();
}

size_t Line::OutputInKernel() const {
  int queued = 0;
  int done = -1;
  switch (kind_) {
    case LineKind::kSocket:
      done = ioctl(out_fd_, SIOCOUTQ, &queued);
      break;
    case LineKind::kSerial:
    case LineKind::kPseudoTerminal:
      done = ioctl(out_fd_, TIOCOUTQ, &queued);
      break;
    case LineKind::kPipe:
      done = ioctl(out_fd_, FIONREAD, &queued);
      break;
    default:
      break;
  }
  return done == 0 && queued > 0 ? static_cast<size_t>(queued) : 0;
}

// Waits for room to write; false when the program should give up instead.
bool Line::WaitWritable() {
  for (;;) {
    if (HangupSignalled() || StopSignalled() || hung_up_ || output_abandoned_) return false;
    if (output_limit_ && output_limit_()) {
      output_abandoned_ = true;
      return false;
    }
    pollfd p{out_fd_, POLLOUT, 0};
    int ready = poll(&p, 1, kWritableStepMs);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    if (p.revents & POLLOUT) return true;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      NoteHangup();
      return false;
    }
  }
}

void Line::Drain() {
  Flush();
  if (IsTerminal() && !hung_up_) tcdrain(out_fd_);
}

// What has arrived goes, whether read ahead or still in the kernel: a
// terminal's queue is flushed, a socket's or pipe's is read and dropped.
void Line::PurgeInput() {
  in_.clear();
  if (IsTerminal()) {
    tcflush(in_fd_, TCIFLUSH);
  } else if (kind_ == LineKind::kSocket || kind_ == LineKind::kPipe) {
    DiscardReadable();
  }
}

// The descriptor is non-blocking: reading stops where the input does, or
// once what had arrived at the call is gone (a caller who keeps sending
// does not hold it here), or while the answers to it cannot leave.
void Line::DiscardReadable() {
  if (hung_up_) return;
  int arrived = 0;
  if (ioctl(in_fd_, FIONREAD, &arrived) != 0) arrived = 0;
  std::array<uint8_t, kReadChunk> buffer;
  for (size_t taken = 0; taken <= static_cast<size_t>(arrived) && !InputHeldBack();) {
    ssize_t n = read(in_fd_, buffer.data(), buffer.size());
    if (n > 0 && telnet_) {
      // The data goes; the negotiation in it still counts and is answered.
      std::string dropped;
      telnet_->Decode(AsText(std::span(buffer).first(static_cast<size_t>(n))), dropped, wire_);
      PushWire();
    }
    if (n > 0) {
      taken += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || IsHangupError(errno)) NoteHangup();
    return;
  }
}

// What telnet has already encoded stays: cutting it could leave half an
// escape or an answer on the wire, and the caller's telnet would read the
// next bytes as a command.
void Line::PurgeOutput() {
  out_.clear();
  if (IsTerminal()) tcflush(out_fd_, TCOFLUSH);
}

void Line::ReadAvailable() {
  Flush();
  last_read_ms_ = SteadyMs();
  if (hung_up_) return;
  std::array<uint8_t, kReadChunk> buffer;
  ssize_t n = read(in_fd_, buffer.data(), buffer.size());
  if (n > 0) {
    bytes_read_ += static_cast<uint64_t>(n);
    AcknowledgeAtOnce();
  }
  if (n > 0 && telnet_) {
    DecodeInto(AsText(std::span(buffer).first(static_cast<size_t>(n))));
    if (!wire_.empty()) Flush();  // the answers to what the caller asked
  } else if (n > 0) {
    in_.insert(in_.end(), buffer.begin(), buffer.begin() + n);
  } else if (n == 0) {
    NoteHangup();  // end of file
  } else if (IsHangupError(errno) || errno == EBADF) {
    NoteHangup();
  }
}

// A TCP peer that writes a frame in two parts (a header, then its data)
// holds the second back under Nagle's algorithm until the first is
// acknowledged, and the kernel delays that acknowledgement up to 40 ms on a
// connection it takes for interactive (one that also writes, as the door
// does). Asking for a quick acknowledgement after a read that brought data
// sends it now; the kernel falls back to delaying as the line writes again,
// so it is asked for at every such read.
void Line::AcknowledgeAtOnce() {
  if (!tcp_) return;
  int on = 1;
  setsockopt(in_fd_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

bool Line::ByteWaiting() {
  if (in_.empty() && (last_read_ms_ < 0 || SteadyMs() - last_read_ms_ >= kReadIntervalMs))
    ReadAvailable();
  return !in_.empty();
}

int Line::ReadByte() {
  if (!ByteWaiting()) return -1;
  uint8_t byte = in_.front();
  in_.pop_front();
  return byte;
}

void Line::Refresh() { ReadAvailable(); }

size_t Line::ReadInto(std::span<uint8_t> first, std::span<uint8_t> second) {
  if (!in_.empty()) {
    size_t taken = 0;
    for (std::span<uint8_t> part : {first, second}) {
      size_t n = std::min(part.size(), in_.size());
      std::copy_n(in_.begin(), n, part.begin());
      in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
      taken += n;
    }
    return taken;
  }
  if (hung_up_ || first.empty()) return 0;
  if (telnet_) return ReadDecoded(first, second);
  iovec parts[2] = {{first.data(), first.size()}, {second.data(), second.size()}};
  ssize_t n = readv(in_fd_, parts, second.empty() ? 1 : 2);
  if (n > 0) {
    AcknowledgeAtOnce();
    return static_cast<size_t>(n);
  }
  if (n == 0 || IsHangupError(errno) || errno == EBADF) NoteHangup();
  return 0;
}

// One read of at most what the two parts hold: decoding never lengthens the
// data, so what comes out fits. Encoded output waiting for room, and the
// answers to what arrives, are written on the way (a transfer that waits for
// the caller has no other call that would write them).
size_t Line::ReadDecoded(std::span<uint8_t> first, std::span<uint8_t> second) {
  PushWire();
  if (InputHeldBack()) return 0;
  std::array<uint8_t, kReadChunk> raw;
  ssize_t n = read(in_fd_, raw.data(), std::min(raw.size(), first.size() + second.size()));
  if (n <= 0) {
    if (n == 0 || IsHangupError(errno) || errno == EBADF) NoteHangup();
    return 0;
  }
  AcknowledgeAtOnce();
  std::string data;
  telnet_->Decode(AsText(std::span(raw).first(static_cast<size_t>(n))), data, wire_);
  PushWire();
  size_t head = std::min(data.size(), first.size());
  std::copy_n(data.begin(), head, first.begin());
  std::copy(data.begin() + static_cast<std::ptrdiff_t>(head), data.end(), second.begin());
  return data.size();
}

size_t Line::WriteFrom(std::span<const uint8_t> first, std::span<const uint8_t> second) {
  if (!out_.empty()) Flush();
  if (telnet_) return WriteEncoded(first, second);
  if (hung_up_ || (first.empty() && second.empty())) return 0;
  return WriteNow(first, second);
}

// The parts are taken only when nothing encoded is left over from before, so
// wire_ never holds more than one chunk's encoding.
size_t Line::WriteEncoded(std::span<const uint8_t> first, std::span<const uint8_t> second) {
  if (!PushWire() || hung_up_) return 0;
  telnet_->Encode(AsText(first), wire_);
  telnet_->Encode(AsText(second), wire_);
  PushWire();
  return first.size() + second.size();
}

// One write of what wire_ holds; true when it is all gone.
bool Line::PushWire() {
  if (!wire_.empty() && !hung_up_) {
    size_t n = WriteNow(std::span(reinterpret_cast<const uint8_t*>(wire_.data()), wire_.size()));
    wire_.erase(0, n);
  }
  return wire_.empty();
}

// The two parts in writes of the line's write size, one after another with
// nothing between them, until they are written or the descriptor takes less;
// never waiting, the count written. On a pseudo-terminal the flush worker
// woken by the first write is still due when the next ones come, which then
// cost the writer little; elsewhere one write takes the parts.
size_t Line::WriteNow(std::span<const uint8_t> first, std::span<const uint8_t> second) {
  size_t written = 0;
  for (;;) {
    const size_t asked = std::min(first.size() + second.size(), WriteSize());
    const size_t n = WriteOnce(first, second);
    written += n;
    const size_t from_first = std::min(n, first.size());
    first = first.subspan(from_first);
    second = second.subspan(n - from_first);
    if (n < asked || (first.empty() && second.empty())) return written;
  }
}

// One write(2) of as much of the two parts as the line's write size allows;
// the count written.
size_t Line::WriteOnce(std::span<const uint8_t> first, std::span<const uint8_t> second) {
  const size_t limit = WriteSize();
  first = first.first(std::min(first.size(), limit));
  second = second.first(std::min(second.size(), limit - first.size()));
  iovec parts[2] = {{const_cast<uint8_t*>(first.data()), first.size()},
                    {const_cast<uint8_t*>(second.data()), second.size()}};
  int count = second.empty() ? 1 : 2;
  ++write_calls_;
  ssize_t n;
  if (kind_ == LineKind::kSocket) {
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<size_t>(count);
    n = sendmsg(out_fd_, &message, MSG_NOSIGNAL);
  } else if (count == 1) {
    n = write(out_fd_, first.data(), first.size());  // most writes: cheaper than writev
  } else {
    n = writev(out_fd_, parts, count);
  }
  if (n > 0) return static_cast<size_t>(n);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  NoteHangup();  // EPIPE, ECONNRESET, EIO or a descriptor that takes nothing
  return 0;
}

bool Line::InputHeldBack() const { return wire_.size() >= kHeldWireLimit; }

bool Line::WaitReady(int ms, bool readable, bool writable) {
  if (readable && InputHeldBack()) {
    readable = false;
    writable = true;  // room for what is held lets input in again
  }
  pollfd p[2] = {{in_fd_, static_cast<short>(readable ? POLLIN : 0), 0},
                 {out_fd_, static_cast<short>(writable ? POLLOUT : 0), 0}};
  nfds_t count = 2;
  if (out_fd_ == in_fd_) {
    p[0].events = static_cast<short>(p[0].events | p[1].events);
    count = 1;
  }
  if (hung_up_) return true;
  return poll(p, count, ms < 0 ? 0 : ms) > 0;
}

bool Line::Carrier() {
  if (HangupSignalled()) return false;
  PollPeer();
  // What the peer sent before it hung up is handed out first.
  return !hung_up_ || !in_.empty();
}

bool Line::CarrierNow() {
  last_carrier_ms_ = -1;
  return Carrier();
}

bool Line::ClearToSend() {
  if (!IsSerialDevice()) return true;
  PollPeer();
  return modem_bits_ < 0 || (modem_bits_ & TIOCM_CTS) != 0;
}

void Line::PollPeer() {
  if (hung_up_) return;
  int64_t now = SteadyMs();
  if (last_carrier_ms_ < 0 || now - last_carrier_ms_ >= kCarrierIntervalMs) {
    last_carrier_ms_ = now;
    CheckPeer();
  }
}

// The program on a pseudo-terminal's master side shares our mode: on Linux
// its mode requests act on the slave. A Zmodem program there (lrzsz's sz)
// sets its own mode after we set ours, and with IXON on the kernel hands every
// byte through its one-at-a-time path (several times slower than raw input
// takes) and swallows XON and XOFF. So the raw mode is put back
// whenever it has been changed.
// Every change of the mode by that program is counted (mode_changes), the
// one that only gives back what it found as well.
void Line::KeepRawMode() {
  termios now{};
  if (tcgetattr(in_fd_, &now) != 0) return;
  const uint64_t stamp = ModeStamp(now);
  if (mode_stamp_ != 0 && stamp != mode_stamp_) ++mode_changes_;
  mode_stamp_ = stamp;
  termios raw = now;
  MakeRaw(raw, false);
  if (SameRawFields(now, raw)) return;
  tcsetattr(in_fd_, TCSANOW, &raw);
  if (tcgetattr(in_fd_, &now) == 0) mode_stamp_ = ModeStamp(now);
}

void Line::CheckPeer() {
  if (kind_ == LineKind::kPseudoTerminal && !pty_master_) KeepRawMode();
  if (IsSerialDevice()) {
    int status = 0;
    if (ioctl(in_fd_, TIOCMGET, &status) == 0) {
      modem_bits_ = status;
      if (!(status & TIOCM_CAR)) NoteHangup();
      return;
    }
    // A terminal without modem lines: fall through to the descriptor's state.
    modem_bits_ = -1;
  }
  pollfd p[2] = {{in_fd_, POLLIN, 0}, {out_fd_, 0, 0}};
  nfds_t count = out_fd_ == in_fd_ ? 1 : 2;
  if (poll(p, count, 0) <= 0) return;
  constexpr short kGone = POLLHUP | POLLERR | POLLNVAL;
  if (p[0].revents & kGone) {
    // A peer that wrote and then hung up leaves its bytes readable: read them
    // (the end of file after them is the hang-up) instead of dropping them.
    if (p[0].revents & POLLIN) {
      ReadAvailable();
    } else {
      NoteHangup();
    }
  }
  if (count == 2 && (p[1].revents & kGone)) NoteHangup();
}

// The caller is gone, whichever side showed it first: nothing more goes out,
// and what the caller sent before going is kept for the reader.
void Line::NoteHangup() {
  if (hung_up_) return;
  KeepWhatArrived();
  hung_up_ = true;
  out_.clear();
  wire_.clear();
}

// A hang-up seen on the output (a failed write, the output descriptor's
// POLLHUP) can come while the kernel still holds input the caller sent just
// before it: a program that sends a burst and hangs up leaves more than one
// read's worth. It is read now, up to a bound for an input that never ends.
void Line::KeepWhatArrived() {
  std::array<uint8_t, kReadChunk> buffer;
  for (size_t taken = 0; taken < kHangupReadLimit;) {
    // Asked first: the descriptor may be back in blocking mode at the end.
    pollfd p = {in_fd_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
    const ssize_t n = read(in_fd_, buffer.data(), buffer.size());
    if (n <= 0) return;
    const auto got = std::span(buffer).first(static_cast<size_t>(n));
    if (telnet_) {
      DecodeInto(AsText(got));
    } else {
      in_.insert(in_.end(), got.begin(), got.end());
    }
    taken += got.size();
  }
}

bool Line::SetSpeed(int32_t bits_per_second) {
  if (!IsSerialDevice() || bits_per_second <= 0) return false;
  const int32_t speed = NearestTermiosSpeed(bits_per_second);
  if (speed_setter) return speed_setter->SetSpeed(in_fd_, speed);
  return SetTermiosSpeed(in_fd_, speed);
}

bool Line::SetFormat(const LineFormat& format) {
  if (!IsSerialDevice()) return false;
  termios t{};
  if (tcgetattr(in_fd_, &t) != 0) return false;
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= kSizes[std::clamp(format.data_bits, 5, 8) - 5];
  switch (format.parity) {
    case Parity::kNone:
      break;
    case Parity::kOdd:
      t.c_cflag |= PARENB | PARODD;
      break;
    case Parity::kEven:
      t.c_cflag |= PARENB;
      break;
    case Parity::kMark:  // "stick" parity: PARODD picks a one bit
      t.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case Parity::kSpace:
      t.c_cflag |= PARENB | CMSPAR;
      break;
  }
  if (format.stop_bits == 2) t.c_cflag |= CSTOPB;
  if (format.rts_cts) t.c_cflag |= CRTSCTS;
  return tcsetattr(in_fd_, TCSANOW, &t) == 0;
}

void Line::SendBreak() {
  if (!IsSerialDevice()) return;
  Flush();
  tcsendbreak(out_fd_, 0);
}

void UseSpeedSetter(SpeedSetter* setter) { speed_setter = setter; }

int32_t NearestTermiosSpeed(int32_t bits_per_second) {
  return NearestSpeed(bits_per_second).bits_per_second;
}

std::string TtyDriverName(const std::string& device_path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path device = fs::canonical(device_path, ec);
  if (ec) return "";
  // sysfs names a device below /dev/ by its path there, with "!" for "/".
  std::string name = device.string();
  constexpr std::string_view kDev = "/dev/";
  if (StartsWith(name, kDev)) {
    name.erase(0, kDev.size());
    std::replace(name.begin(), name.end(), '/', '!');
  } else {
    name = device.filename().string();
  }
  fs::path driver = fs::read_symlink(fs::path("/sys/class/tty") / name / "device" / "driver", ec);
  return ec ? "" : driver.filename().string();
}

namespace {

// Both are constant-initialised, so they are usable until the very end of the
// program (a Line destroyed at exit still clears its own port entries).
std::unique_ptr<Line> inherited_line;
std::array<Line*, 256> port_table{};

}  // namespace

Line& InheritedLine() {
  if (!inherited_line) inherited_line = std::make_unique<Line>(STDIN_FILENO, STDOUT_FILENO);
  return *inherited_line;
}

void SetInheritedLine(std::unique_ptr<Line> line) { inherited_line = std::move(line); }

void RestoreLines() {
  // Queued output still goes to the caller before the descriptors get their
  // old mode back; the port table's links may be other descriptors.
  if (inherited_line) {
    inherited_line->Flush();
    inherited_line->Restore();
  }
  for (Line* line : port_table) {
    if (!line) continue;
    line->Flush();
    line->Restore();
  }
}

void ServePort(int port, Line* line) {
  if (port >= 0 && port <= 255) port_table[static_cast<size_t>(port)] = line;
}

Line* PortLink(int port) {
  if (port < 0 || port > 255) return nullptr;
  return port_table[static_cast<size_t>(port)];
}

void ClearPortTable() { port_table.fill(nullptr); }

}  // namespace kiv::platform
