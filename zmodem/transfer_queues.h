// The transfer driver's two queues and the flow-control rules of its receive
// side.
//
// Each queue is a ring of a power of two bytes (2048 unless made larger)
// that holds one byte less: it is empty when the read and write indices are
// equal and full when advancing the write index would make them equal. A
// serial device gets a receive ring of 2048 under XON/XOFF; a link that holds
// its writer back in the kernel (socket, pipe, pseudo-terminal) gets a larger
// one without flow control, so that one read moves a large block.
// Under flow control the receive queue asks the peer to stop
// (XOFF) once it holds RxHighWater bytes, asks again if it still fills to
// exactly RxXoffRepeatLevel, and releases the peer (XON, queued behind the
// output) once the program has read it down to RxLowWater. A byte that finds
// the queue full is dropped and flags an overflow (LineErrors bit 0x02); every
// byte is dropped while that flag stands, until the program's next read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace kiv::zmodem {

inline constexpr size_t kTransferQueueSize = 2048;
inline constexpr size_t kBulkQueueSize = 64 * 1024;  // on kernel-buffered links
// XON at a quarter, XOFF at three quarters, and a second XOFF at nine tenths
// for a peer that did not heed the first.
inline constexpr size_t kRxLowWater = (kTransferQueueSize - 1) / 4;              // 511
inline constexpr size_t kRxHighWater = 3 * kRxLowWater;                          // 1533
inline constexpr size_t kRxXoffRepeatLevel = (kTransferQueueSize - 1) / 10 * 9;  // 1836
inline constexpr uint8_t kXon = 0x11;
inline constexpr uint8_t kXoff = 0x13;
inline constexpr uint8_t kQueueOverflow = 0x02;  // LineErrors bit

template <typename Byte>
using ByteRuns = std::pair<std::span<Byte>, std::span<Byte>>;

class ByteRing {
 public:
  // size: a power of two.
  explicit ByteRing(size_t size = kTransferQueueSize)
      : mask_(size - 1), bytes_(std::make_unique<uint8_t[]>(size)) {}

  size_t capacity() const { return mask_; }
  size_t count() const { return (write_ - read_) & mask_; }
  size_t room() const { return capacity() - count(); }
  bool empty() const { return read_ == write_; }
  bool full() const { return ((write_ + 1) & mask_) == read_; }

  // Put only when not full, Take only when not empty.
  // (The index is read once: a byte store could alias it and force a reload.)
  void Put(uint8_t byte) {
    size_t at = write_;
    write_ = (at + 1) & mask_;
    bytes_[at] = byte;
  }
  uint8_t Take() {
    size_t at = read_;
    read_ = (at + 1) & mask_;
    return bytes_[at];
  }
  // Drops everything held (write index := read index).
  void Clear() { write_ = read_; }

  // The free space from the write index on, as at most two runs (the second
  // after the wrap), for one bulk read; Added(n) counts in what was filled.
  ByteRuns<uint8_t> FreeRuns();
  void Added(size_t n) { write_ = (write_ + n) & mask_; }
  // The bytes held from the read index on, as at most two runs, for one bulk
  // write; Removed(n) lets go of what was written.
  ByteRuns<const uint8_t> HeldRuns() const;
  void Removed(size_t n) { read_ = (read_ + n) & mask_; }

 private:
  size_t mask_;
  std::unique_ptr<uint8_t[]> bytes_;
  size_t read_ = 0;
  size_t write_ = 0;
};

class ReceiveQueue {
 public:
  ReceiveQueue() = default;
  // A ring of size bytes without flow control: it never asks for XOFF.
  explicit ReceiveQueue(size_t size) : ring_(size), flow_control_(false) {}

  // One byte from the line: kept (true), or dropped while an overflow is
  // flagged or because the queue is full, which flags one.
  bool Store(uint8_t byte);
  // A bulk read fills the free runs and Stored(n) counts the bytes in, with
  // the same XOFF rule as n single Stores. The read takes at most room() and
  // none at all while an overflow is flagged, so nothing is dropped here.
  ByteRuns<uint8_t> FreeRuns() { return ring_.FreeRuns(); }
  void Stored(size_t n);

  // The next byte (only when not empty). Sets xon_due when the peer, stopped
  // by an XOFF that has gone out, is to be released by a queued XON. Clears
  // the overflow flag, so reception resumes.
  uint8_t Take(bool& xon_due) {
    uint8_t byte = ring_.Take();
    if (!flow_open_ && ring_.count() <= kRxLowWater) xon_due = Release();
    if (line_errors_) line_errors_ &= static_cast<uint8_t>(~kQueueOverflow);
    return byte;
  }
  // Bulk reading: the bytes held, oldest first, as at most two runs, and
  // Taken(n) to let go of the first n with the same rules as n Takes (no
  // byte comes in meanwhile, so the XON is due at the end if at all).
  ByteRuns<const uint8_t> HeldRuns() const { return ring_.HeldRuns(); }
  void Taken(size_t n, bool& xon_due) {
    if (n == 0) return;
    ring_.Removed(n);
    if (!flow_open_ && ring_.count() <= kRxLowWater) xon_due = Release();
    if (line_errors_) line_errors_ &= static_cast<uint8_t>(~kQueueOverflow);
  }

  size_t count() const { return ring_.count(); }
  size_t room() const { return ring_.room(); }
  bool empty() const { return ring_.empty(); }
  // A bulk read may take bytes now.
  bool accepting() const { return !(line_errors_ & kQueueOverflow) && !ring_.full(); }

  bool xoff_pending() const { return xoff_pending_; }
  bool xoff_sent() const { return xoff_sent_; }
  bool flow_open() const { return flow_open_; }
  uint8_t line_errors() const { return line_errors_; }
  // The pending XOFF has gone out, ahead of any queued output.
  void XoffWritten() {
    xoff_pending_ = false;
    xoff_sent_ = true;
  }

 private:
  void CheckHighWater(size_t before, size_t after);
  bool Release();

  ByteRing ring_;
  bool flow_control_ = true;
  bool xoff_pending_ = false;
  bool xoff_sent_ = false;
  bool flow_open_ = true;
  uint8_t line_errors_ = 0;
};

}  // namespace kiv::zmodem
