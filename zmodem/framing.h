// The frame layer of the Zmodem engine: headers and data subpackets to bytes
// on the transfer driver's line and back, with ZDLE escaping, CRC-16 or
// CRC-32 checks, time-outs, carrier checks, the search for a header through
// line noise, the cancel sequence and the attention string. It keeps no state
// of its own beyond ZmodemState (Zm()).
//
// Reading operations return a ZResult; each says which kinds it gives.
#pragma once

#include <cstdint>
#include <span>

#include "zmodem/frame_result.h"
#include "zmodem/zmodem_state.h"

namespace kiv::zmodem {

// A raw byte, waiting up to tenths x 100 ms and returning as soon as one
// arrives; the carrier is tested before each tenth. A byte, a time-out or no
// carrier.
ZResult ZReadByte(int16_t tenths);
// A byte with bit 7 cleared, XON and XOFF skipped; waits RxTimeout per byte.
ZResult ZReadByte7();
// One byte of escaped data, a subpacket end, a cancel (five CANs), an error
// (a bad escape) or a condition; no bit is cleared and XON/XOFF are data here.
ZResult ZReadEscaped();
// Two lower-case hex digits: a byte, an error or a condition.
ZResult ZReadHexByte();

// Searches for a header and reads it into header: the frame type, a cancel
// (five CANs, a ZCAN header, or ESC on the local keyboard), an error or a
// condition. Sets RxType, RxFrameKind and RxPosition.
ZResult ZReceiveHeader(ZHeader& header);
// Reads one data subpacket (CRC-32 after a 'C' header, else CRC-16) into
// buffer, at most max_length bytes; sets RxCount. Returns the end of a good
// subpacket, a cancel, an error or a condition.
ZResult ZReceiveData(uint8_t* buffer, int max_length);
// Reads on in the subpacket that a time-out broke off: the RxCount bytes it
// left in buffer are its start, checked together with what follows.
ZResult ZReceiveMoreData(uint8_t* buffer, int max_length);
// What the line brings next, looked at without taking it: the start of a
// header ('*' or "**", ZDLE and a kind letter), other bytes, or nothing
// within RxTimeout (or the carrier gone).
enum class Ahead { kHeader, kOther, kNothing };
Ahead ZLookAhead();

void ZSendEscaped(uint8_t byte);
void ZSendHexByte(uint8_t byte);
void ZSendHexHeader(uint8_t type, const ZHeader& header);
// CRC-32 while UseCrc32, else CRC-16; after every type but ZDATA, waits for
// the peer (TransferAwaitPeer) 500 ms at most.
void ZSendBinaryHeader(uint8_t type, const ZHeader& header);
// length 0..1024; terminator kZCRCE/G/Q/W. After ZCRCW, waits for the peer
// as after a header.
void ZSendData(const uint8_t* buffer, int length, uint8_t terminator);

void ZStoreHeader(uint32_t value);  // into TxHeader, byte 0 lowest
uint32_t ZHeaderValue(const ZHeader& header);

// Eight CANs 100 ms apart and ten backspaces, after purging the output.
void ZSendCancel();
// The attention or start string: up to its NUL, at most 1024 bytes; 0xDD
// sends a break and 0xDE pauses 2 seconds, the pauses of one string 3 seconds
// in all. The string ends early when the carrier is gone.
void ZSendString(std::span<const uint8_t> text);

// Counts one more error, in ErrorCount and on the status window.
void CountError();
// The throughput of the file whose data phase ends now, measured from what
// the receiver confirmed: kept in Cps and shown as the status window's
// message.
void ShowThroughput();

// ESC typed on the local keyboard; a waiting key is read and any other key
// dropped.
bool ZLocalEscape();

}  // namespace kiv::zmodem
