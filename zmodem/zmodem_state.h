// ZmodemState: the one record of Zmodem engine state, shared by the frame
// layer, the sender and the receiver (a transfer is never nested), with the
// protocol's constants.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kiv::zmodem {

// Framing bytes of the published Zmodem protocol.
constexpr uint8_t kZPAD = '*';    // starts every header
constexpr uint8_t kZDLE = 0x18;   // escape prefix; the same byte as CAN
constexpr uint8_t kZBIN = 'A';    // binary header, CRC-16
constexpr uint8_t kZHEX = 'B';    // hex header, always CRC-16
constexpr uint8_t kZBIN32 = 'C';  // binary header, CRC-32
constexpr uint8_t kZCRCE = 'h';   // subpacket ends the frame
constexpr uint8_t kZCRCG = 'i';   // subpacket follows nonstop
constexpr uint8_t kZCRCQ = 'j';   // subpacket follows, ZACK wanted
constexpr uint8_t kZCRCW = 'k';   // end of frame, wait for ZACK
constexpr uint8_t kZRUB0 = 'l';   // escaped 0x7F (accepted, never sent)
constexpr uint8_t kZRUB1 = 'm';   // escaped 0xFF (accepted, never sent)
constexpr uint8_t kCAN = 0x18;
constexpr uint8_t kXON = 0x11;
constexpr uint8_t kXOFF = 0x13;
constexpr uint8_t kBS = 0x08;
constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;
constexpr uint8_t kESC = 0x1B;

// Frame types, numbered as in the published protocol.
constexpr uint8_t kZRQINIT = 0;
constexpr uint8_t kZRINIT = 1;
constexpr uint8_t kZSINIT = 2;
constexpr uint8_t kZACK = 3;
constexpr uint8_t kZFILE = 4;
constexpr uint8_t kZSKIP = 5;
constexpr uint8_t kZNAK = 6;
constexpr uint8_t kZABORT = 7;
constexpr uint8_t kZFIN = 8;
constexpr uint8_t kZRPOS = 9;
constexpr uint8_t kZDATA = 10;
constexpr uint8_t kZEOF = 11;
constexpr uint8_t kZFERR = 12;
constexpr uint8_t kZCRC = 13;
constexpr uint8_t kZCHALLENGE = 14;
constexpr uint8_t kZCOMPL = 15;
constexpr uint8_t kZCAN = 16;
constexpr uint8_t kZFREECNT = 17;
constexpr uint8_t kZCOMMAND = 18;
constexpr uint8_t kZSTDERR = 19;

// Header data bytes as stored in RxHeader/TxHeader: a position is ZP0 (low)
// to ZP3; the flags ZF0..ZF3 run the other way.
constexpr int kZP0 = 0, kZP1 = 1, kZP2 = 2, kZP3 = 3;
constexpr int kZF3 = 0, kZF2 = 1, kZF1 = 2, kZF0 = 3;

// ZRINIT capability flags (ZF0).
constexpr uint8_t kCANFDX = 0x01;   // full duplex
constexpr uint8_t kCANOVIO = 0x02;  // receives while writing to disk
constexpr uint8_t kCANBRK = 0x04;   // can take a break
constexpr uint8_t kCANFC32 = 0x20;  // can check CRC-32
constexpr uint8_t kESCCTL = 0x40;   // wants every control byte escaped
// ZFILE ZF0: resume an interrupted file.
constexpr uint8_t kZCRESUM = 3;

// What a subpacket's terminator says: whether it is one, whether the frame
// ends with it (else more data follows at once), and whether the receiver
// acknowledges it.
constexpr bool IsTerminator(uint8_t c) { return c >= kZCRCE && c <= kZCRCW; }
constexpr bool EndsFrame(uint8_t terminator) {
  return terminator == kZCRCE || terminator == kZCRCW;
}
constexpr bool WantsAck(uint8_t terminator) {
  return terminator == kZCRCQ || terminator == kZCRCW;
}

// The receiver takes subpackets of up to 8 KiB (the size common senders pick
// when our ZRINIT leaves the length to them); we send at most 1 KiB.
constexpr int kRxBufferSize = 8192;
constexpr int kTxBufferSize = 1024;
constexpr int kAttnStringSize = 1024;

using ZHeader = std::array<uint8_t, 4>;

struct ZmodemState {
  // Framing.
  ZHeader RxHeader{};       // data bytes of the last header received
  ZHeader TxHeader{};       // data bytes of the next header to send
  int16_t RxType = 0;       // frame type being received; 0 at each restart of the search
  uint8_t RxFrameKind = 0;  // 'A', 'B' or 'C' of the last header; 0 at each restart
  uint32_t RxPosition = 0;  // RxHeader as a number, low byte first
  // Binary headers and subpackets go as CRC-32 frames. The sender sets it
  // from the receiver's ZRINIT and keeps it for the whole transfer: with
  // CRC-16 a subpacket whose end marker lost its ZDLE passes the check
  // together with the next one (the register is back at 0 after a CRC).
  bool UseCrc32 = false;
  int16_t RxTimeout = 100;  // tenths of a second per byte of header search and data
  int16_t ErrorCount = 0;
  uint16_t RxCount = 0;   // bytes stored by the last subpacket reception
  uint8_t LastSent = 0;   // last byte written by ZSendEscaped
  // The caller's connect speed in bits per second, from the drop file: it
  // sizes time-outs and blocks only; the line runs at whatever the door set.
  int32_t ConnectSpeed = 0;
  int16_t PortNumber = 0;
  std::array<uint8_t, kAttnStringSize> AttnString{};  // NUL-terminated
  std::array<uint8_t, kRxBufferSize> RxBuffer{};
  std::array<uint8_t, kTxBufferSize> TxBuffer{};
  uint16_t OfferLength = 0;  // bytes of TxBuffer the ZFILE subpacket sends
  std::string FileName;  // without directory
  uint32_t FileSize = 0;  // Zmodem's positions and sizes are 32 bits unsigned
  uint32_t FileDate = 0;  // DOS packed date and time
  uint64_t Cps = 0;       // bytes per second of the last file

  // Sender.
  uint32_t TxPosition = 0;     // file position of the next byte to send
  int16_t RxBufferLength = 0;  // receiver's buffer length from its ZRINIT; 0 = no limit
  // ZSendEscaped escapes every control byte, and hex headers end in LF with
  // bit 7 set: the receiver's ZRINIT asked (ESCCTL), or the link drops raw
  // control bytes (TransferEscapeControls).
  bool EscapeControls = false;
  // Between the files of a batch: the receiver's ZRINIT, so that the next
  // file is offered at once (a receiver in a session may not take ZRQINIT).
  std::optional<ZHeader> BatchReceiverInit;

  // Receiver.
  std::string ReceiveDir;           // ends in a backslash unless empty
  uint32_t RxStartPosition = 0;     // length of a partial file being resumed, else 0
  uint8_t FileOption = 0;           // ZF0 of the last ZFILE header
  uint8_t InitFrameType = kZRINIT;  // what ReceiverInit sends next: ZRINIT, or ZSKIP once
};

// The one engine record.
ZmodemState& Zm();

// The record as at program start (tests).
void ResetZmodemState();

}  // namespace kiv::zmodem
