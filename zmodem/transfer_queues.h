// The transfer driver's two queues and the flow-control rules of its receive
// side.
//
// Each queue is a ring of 2048 bytes that holds at most 2047: it is empty
// when the read and write indices are equal and full when advancing the
// write index would make them equal. The receive queue asks the peer to stop
// (XOFF) once it holds RxHighWater bytes, asks again if it still fills to
// exactly RxXoffRepeatLevel, and releases the peer (XON, queued behind the
// output) once the program has read it down to RxLowWater. A byte that finds
// the queue full is dropped and flags an overflow (LineErrors bit 0x02); every
// byte is dropped while that flag stands, until the program's next read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace kiv::zmodem {

inline constexpr size_t kTransferQueueSize = 2048;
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
  static constexpr size_t kCapacity = kTransferQueueSize - 1;

  size_t count() const { return (write_ - read_) & kMask; }
  size_t room() const { return kCapacity - count(); }
  bool empty() const { return read_ == write_; }
  bool full() const { return ((write_ + 1) & kMask) == read_; }

  // Put only when not full, Take only when not empty.
  // (The index is read once: a byte store could alias it and force a reload.)
  void Put(uint8_t byte) {
    size_t at = write_;
    write_ = (at + 1) & kMask;
    bytes_[at] = byte;
  }
  uint8_t Take() {
    size_t at = read_;
    read_ = (at + 1) & kMask;
    return bytes_[at];
  }
  // Drops everything held (write index := read index).
  void Clear() { write_ = read_; }

  // The free space from the write index on, as at most two runs (the second
  // after the wrap), for one bulk read; Added(n) counts in what was filled.
  ByteRuns<uint8_t> FreeRuns();
  void Added(size_t n) { write_ = (write_ + n) & kMask; }
  // The bytes held from the read index on, as at most two runs, for one bulk
  // write; Removed(n) lets go of what was written.
  ByteRuns<const uint8_t> HeldRuns() const;
  void Removed(size_t n) { read_ = (read_ + n) & kMask; }

 private:
  static constexpr size_t kMask = kTransferQueueSize - 1;
  static_assert((kTransferQueueSize & kMask) == 0, "the ring size is a power of two");

  std::array<uint8_t, kTransferQueueSize> bytes_{};
  size_t read_ = 0;
  size_t write_ = 0;
};

class ReceiveQueue {
 public:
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
  bool xoff_pending_ = false;
  bool xoff_sent_ = false;
  bool flow_open_ = true;
  uint8_t line_errors_ = 0;
};

}  // namespace kiv::zmodem
