#include "zmodem/framing.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/line.h"
#include "tests/support/test_support.h"
#include "tests/zmodem/peer_wire.h"
#include "zmodem/status_window.h"
#include "zmodem/transfer_driver.h"
#include "zmodem/transfer_services.h"
#include "zmodem/zmodem_state.h"

namespace kiv::zmodem {
namespace {

using namespace std::string_literals;

// --- Building what a peer sends (\030 is ZDLE where a letter follows) -----

using namespace peer_wire;

// A hex header without its line end.
std::string HexHeader(uint8_t type, const ZHeader& h) { return HexHeaderBody(type, h); }

// The escaping a receiver must undo: ZDLE itself (with or without bit 7).
std::string Escape(std::string_view raw) {
  return EscapeWhere(raw, [](uint8_t b, uint8_t) { return (b & 0x7F) == kZDLE; });
}

// What ZSendEscaped puts on the line for raw bytes sent from a fresh start.
std::string SentForm(std::string_view raw) { return EscapeWhere(raw, SenderEscapes); }

std::string BinaryHeader16(uint8_t type, const ZHeader& h) {
  return "*\030A" + Escape(Covered(type, h) + Crc16BytesOf(Covered(type, h)));
}

std::string BinaryHeader32(uint8_t type, const ZHeader& h) {
  return "*\030C" + Escape(Covered(type, h) + Crc32BytesOf(Covered(type, h)));
}

std::string Subpacket16(std::string_view data, uint8_t end) {
  std::string covered = std::string(data) + static_cast<char>(end);
  return Escape(data) + "\x18"s + static_cast<char>(end) + Escape(Crc16BytesOf(covered));
}

std::string Subpacket32(std::string_view data, uint8_t end) {
  std::string covered = std::string(data) + static_cast<char>(end);
  return Escape(data) + "\x18"s + static_cast<char>(end) + Escape(Crc32BytesOf(covered));
}

std::string AllByteValues() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

// --- The fixture: the real transfer driver over a socketpair --------------------

class FramingTest : public ::testing::Test {
 protected:
  FramingTest() : clock_({1995, 3, 7}, {10, 0, 0, 0}) {
    ResetZmodemState();
    UseTransferServices(&console_, &clock_);
    line_.InstallAsInheritedLine();
    platform::ServePort(1, &platform::InheritedLine());
    Zm().ConnectSpeed = 2400;
    Zm().PortNumber = 1;
    Zm().RxTimeout = 20;
    opened_ = TransferPortOpen(1);
    StatusOpen("test");
  }

  ~FramingTest() override {
    StatusClose();
    if (opened_) TransferPortClose();
    UseTransferServices(nullptr, nullptr);
    ResetZmodemState();
  }

  void SetUp() override {
    ASSERT_TRUE(opened_);
    Paused();
  }

  void Peer(const std::string& bytes) { line_.Type(bytes); }

  // What the engine has put on the line so far.
  std::string Sent() {
    TransferPause(0);
    return line_.Received();
  }

  // The pauses taken since the last call.
  int64_t Paused() {
    int64_t ms = clock_.slept_ms() - slept_seen_;
    slept_seen_ = clock_.slept_ms();
    return ms;
  }

  // Reads and drops whatever is left of a frame.
  void DrainInput() {
    while (ZReadByte(1).IsByte()) {
    }
  }

  bool Shown(std::string_view text) {
    const platform::Screen& screen = console_.screen();
    for (int row = 1; row <= platform::kScreenRows; ++row) {
      std::string line;
      for (int col = 1; col <= platform::kScreenColumns; ++col)
        line += static_cast<char>(screen.At(col, row).ch);
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  platform::TestClock clock_;
  platform::Console console_;
  testing::LinePair line_;
  bool opened_ = false;
  int64_t slept_seen_ = 0;
};

// --- Sending ---------------------------------------------------------------------

TEST_F(FramingTest, HexHeadersByteForByte) {
  ZSendHexHeader(kZRQINIT, {0, 0, 0, 0});
  EXPECT_EQ(Sent(), "**\030B00000000000000\r\n\x11");

  ZSendHexHeader(kZRPOS, {0xAB, 0x01, 0x00, 0xF0});
  const std::string sent = Sent();
  EXPECT_EQ(sent.substr(0, 14), "**\030B09ab0100f0");
  EXPECT_EQ(sent, HexHeader(kZRPOS, {0xAB, 0x01, 0x00, 0xF0}) + "\r\n\x11");

  // The last frames of a session and acknowledgements end at LF.
  for (uint8_t type : {kZFIN, kZACK}) {
    ZSendHexHeader(type, {1, 2, 3, 4});
    EXPECT_EQ(Sent(), HexHeader(type, {1, 2, 3, 4}) + "\r\n") << int{type};
  }
  EXPECT_EQ(Paused(), 0);
}

TEST_F(FramingTest, BinaryHeadersByteForByte) {
  const ZHeader header{0x18, 0x91, 0x7F, 0xFF};
  ZSendBinaryHeader(kZDATA, header);
  EXPECT_EQ(Sent(), "*\030A\x0A\x18\x58\x18\xD1\x7F\xFF"s +
                        SentForm(Crc16Bytes(Crc16Send(Covered(kZDATA, header)))));
  EXPECT_EQ(Paused(), 0) << "no pause after ZDATA";

  Zm().UseCrc32 = true;
  ZSendBinaryHeader(kZFILE, {0, 0, 0, 3});
  EXPECT_EQ(Sent(), "*\030C" + SentForm(Covered(kZFILE, {0, 0, 0, 3}) +
                                        Crc32Bytes(Crc32Send(Covered(kZFILE, {0, 0, 0, 3})))));
  // The peer stays quiet: the pause ends once the header has gone and the
  // line has settled.
  EXPECT_EQ(Paused(), kSettleMs);

  Zm().UseCrc32 = false;
  ZSendBinaryHeader(kZEOF, {0x10, 0x11, 0x13, 0x00});
  EXPECT_EQ(Sent(), "*\030A\x0B\x18\x50\x18\x51\x18\x53\x00"s +
                        SentForm(Crc16Bytes(Crc16Send(Covered(kZEOF, {0x10, 0x11, 0x13, 0x00})))));
  EXPECT_EQ(Paused(), kSettleMs);
}

TEST_F(FramingTest, DataSubpacketsByteForByte) {
  ZSendData(reinterpret_cast<const uint8_t*>("ab\x18"), 3, kZCRCG);
  EXPECT_EQ(Sent(), "ab\x18\x58\x18i"s + SentForm(Crc16Bytes(Crc16Send("ab\x18i"))));
  EXPECT_EQ(Paused(), 0);

  ZSendData(nullptr, 0, kZCRCE);
  EXPECT_EQ(Sent(), "\x18h"s + SentForm(Crc16Bytes(Crc16Send("h"))));
  EXPECT_EQ(Paused(), 0);

  ZSendData(reinterpret_cast<const uint8_t*>("xyz"), 3, kZCRCW);
  EXPECT_EQ(Sent(), "xyz\x18k"s + SentForm(Crc16Bytes(Crc16Send("xyzk"))) + "\x11");
  EXPECT_EQ(Paused(), kSettleMs);

  // CRC-32 subpackets: the same rule for XON and pause.
  Zm().UseCrc32 = true;
  ZSendData(reinterpret_cast<const uint8_t*>("xyz"), 3, kZCRCG);
  EXPECT_EQ(Sent(), "xyz\x18i"s + SentForm(Crc32Bytes(Crc32Send("xyzi"))));
  EXPECT_EQ(Paused(), 0);
  ZSendData(reinterpret_cast<const uint8_t*>("xyz"), 3, kZCRCW);
  EXPECT_EQ(Sent(), "xyz\x18k"s + SentForm(Crc32Bytes(Crc32Send("xyzk"))) + "\x11");
  EXPECT_EQ(Paused(), kSettleMs);
}

TEST_F(FramingTest, EscapingRule) {
  struct Case {
    std::string bytes;
    std::string wire;
  };
  const Case cases[] = {
      {"\x40\x0D", "\x40\x18\x4D"},  // CR after '@' (the Telenet escape)
      {"\x41\x0D", "\x41\x0D"},
      {"\xC0\x8D", "\xC0\x18\xCD"},  // the same with bit 7
      {"\x91", "\x18\xD1"},
      {"\x10\x11\x13\x18", "\x18\x50\x18\x51\x18\x53\x18\x58"},
      {"\x90\x93\x98", "\x18\xD0\x18\xD3\x98"},  // ZDLE is 0x18 alone
      {"\x7F\xFF\x00\x0D\x1B\x8D"s, "\x7F\xFF\x00\x0D\x1B\x8D"s},  // nothing else
  };
  for (const Case& c : cases) {
    Zm().LastSent = 0;
    for (char b : c.bytes) ZSendEscaped(static_cast<uint8_t>(b));
    EXPECT_EQ(Sent(), c.wire) << ::testing::PrintToString(c.bytes);
  }
}

// Subpacket data goes into the transmit queue in bulk: run after run through
// a full queue and across its wrap, it must put on the line exactly what
// ZSendEscaped does byte by byte, with the CR rule carried from one run and
// one subpacket to the next, under either escaping rule.
TEST_F(FramingTest, BackToBackSubpacketsMatchEscapingByteByByte) {
  std::string data;
  for (int round = 0; round < 3; ++round) data += AllByteValues() + "@\r\xC0\x8D";
  data += "@";  // the next subpacket's first byte follows this '@'
  const std::vector<std::string> subpackets = {data, "\r" + AllByteValues(), data};
  for (bool controls : {false, true}) {
    SCOPED_TRACE(controls ? "every control escaped" : "plain rule");
    Zm().EscapeControls = controls;
    Zm().LastSent = 0;
    for (const std::string& d : subpackets) {
      for (char c : d) ZSendEscaped(static_cast<uint8_t>(c));
      TransferPutByte(kZDLE);
      TransferPutByte(kZCRCG);
      const uint16_t crc = Crc16Send(d + "i");
      ZSendEscaped(static_cast<uint8_t>(crc >> 8));
      ZSendEscaped(static_cast<uint8_t>(crc));
    }
    const std::string expected = Sent();
    Zm().LastSent = 0;
    for (const std::string& d : subpackets) {
      ZSendData(reinterpret_cast<const uint8_t*>(d.data()), static_cast<int>(d.size()), kZCRCG);
    }
    EXPECT_TRUE(Sent() == expected);
  }
}

TEST_F(FramingTest, LastSentSurvivesRawBytesBetween) {
  ZSendEscaped('@');
  ZSendHexHeader(kZACK, {0, 0, 0, 0});  // raw bytes leave LastSent alone
  ZSendEscaped(0x0D);
  std::string sent = Sent();
  EXPECT_EQ(sent.substr(sent.size() - 2), "\x18\x4D");
  EXPECT_EQ(Zm().LastSent, 0x4D);
}

TEST_F(FramingTest, HeaderValueIsLowByteFirst) {
  ZStoreHeader(0x12345678);
  EXPECT_EQ(Zm().TxHeader, (ZHeader{0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(ZHeaderValue(Zm().TxHeader), 0x12345678);
  ZStoreHeader(-2);
  EXPECT_EQ(Zm().TxHeader, (ZHeader{0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(ZHeaderValue(Zm().TxHeader), -2);
}

TEST_F(FramingTest, CancelSequence) {
  ZSendCancel();
  EXPECT_EQ(Sent(), std::string(8, '\x18') + std::string(10, '\x08'));
  EXPECT_EQ(Paused(), 800);
}

TEST_F(FramingTest, AttentionString) {
  const std::string attn = "AT\xDDx\xDEy\0z"s;
  ZSendString(std::span(reinterpret_cast<const uint8_t*>(attn.data()), attn.size()));
  EXPECT_EQ(Sent(), "ATxy");  // the break is nothing on a socket; stops at the NUL
  EXPECT_EQ(Paused(), 2000);

  std::vector<uint8_t> unterminated(1100, 'q');
  ZSendString(unterminated);
  EXPECT_EQ(Sent(), std::string(1024, 'q'));
}

// --- Reading bytes -----------------------------------------------------------------

TEST_F(FramingTest, ReadByteReturnsAtOnceOrAfterItsTenths) {
  Peer("\xC1");
  EXPECT_EQ(ZReadByte(5), ZByte(0xC1));
  EXPECT_EQ(Paused(), 0);
  EXPECT_EQ(ZReadByte(5), ZResultTimeout);
  EXPECT_EQ(Paused(), 500);
  EXPECT_EQ(ZReadByte(1), ZResultTimeout);
  EXPECT_EQ(Paused(), 100);
}

// On the real clock: a byte that comes in the middle of a tenth ends the wait
// then, not at the end of the tenth.
TEST_F(FramingTest, ReadByteWakesWhenTheByteArrives) {
  UseTransferServices(&console_, &platform::RealClock());
  const auto start = std::chrono::steady_clock::now();
  std::thread peer([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Peer("w");
  });
  const ZResult c = ZReadByte(10);
  const auto waited = std::chrono::steady_clock::now() - start;
  peer.join();
  UseTransferServices(&console_, &clock_);
  EXPECT_EQ(c, ZByte('w'));
  EXPECT_LT(waited, std::chrono::milliseconds(90));
}

TEST_F(FramingTest, ReadByte7ClearsParityAndSkipsFlowControl) {
  Peer("\x11\x93\xC1\x91z");
  EXPECT_EQ(ZReadByte7(), ZByte('A'));
  EXPECT_EQ(ZReadByte7(), ZByte('z'));
}

TEST_F(FramingTest, ReadEscapedDecodes) {
  struct Case {
    std::string wire;
    ZResult value;
  };
  const Case cases[] = {
      {"\x18l", ZByte(0x7F)},    {"\x18m", ZByte(0xFF)},
      {"\x18\x58", ZByte(0x18)}, {"\x18\xD1", ZByte(0x91)},
      {"\x18\x18\030A", ZByte(0x01)},
      {"\x18h", ZEndCrcE},       {"\x18k", ZEndCrcW},
      {"\x18z", ZResultError},   {"\x18\x18\x18\x18\x18", ZResultCancel},
      {"\x11", ZByte(0x11)},     {"\x8D", ZByte(0x8D)},
  };
  for (const Case& c : cases) {
    Peer(c.wire);
    EXPECT_EQ(ZReadEscaped(), c.value) << ::testing::PrintToString(c.wire);
  }
}

TEST_F(FramingTest, ReadHexByteWantsLowerCase) {
  Peer("9fA01F");
  EXPECT_EQ(ZReadHexByte(), ZByte(0x9F));
  EXPECT_EQ(ZReadHexByte(), ZResultError);
  EXPECT_EQ(ZReadHexByte(), ZResultError);
}

// --- The header search ---------------------------------------------------------------

TEST_F(FramingTest, HeadersOfEachKindAreRead) {
  const ZHeader header{0x00, 0x18, 0x91, 0x80};
  for (const std::string& wire : {HexHeader(kZRPOS, header) + "\r\x8A",
                                  BinaryHeader16(kZRPOS, header), BinaryHeader32(kZRPOS, header)}) {
    Peer(wire + "!");
    ZHeader got{};
    Zm().UseCrc32 = true;
    EXPECT_EQ(ZReceiveHeader(got), ZFrame(kZRPOS));
    EXPECT_EQ(got, header);
    EXPECT_EQ(Zm().RxType, kZRPOS);
    EXPECT_EQ(Zm().RxFrameKind, static_cast<uint8_t>(wire[wire[1] == '*' ? 3 : 2]));
    EXPECT_EQ(Zm().RxPosition, static_cast<int32_t>(0x80911800u));
    EXPECT_TRUE(Zm().UseCrc32) << "what the sender sends is not what it reads";
    EXPECT_EQ(ZReadByte(1), ZByte('!')) << "the header's bytes, and only those, are consumed";
  }
  EXPECT_EQ(Zm().ErrorCount, 0);
}

TEST_F(FramingTest, RoundTripOfSentHeaders) {
  const ZHeader header{0x0D, 0x40, 0x11, 0xFF};
  for (bool crc32 : {false, true}) {
    Zm().UseCrc32 = crc32;
    ZSendBinaryHeader(kZDATA, header);
    Peer(Sent());
    ZHeader got{};
    EXPECT_EQ(ZReceiveHeader(got), ZFrame(kZDATA));
    EXPECT_EQ(got, header);
    EXPECT_EQ(Zm().RxFrameKind, crc32 ? kZBIN32 : kZBIN);
  }
  ZSendHexHeader(kZSKIP, header);
  Peer(Sent());
  ZHeader got{};
  EXPECT_EQ(ZReceiveHeader(got), ZFrame(kZSKIP));
  EXPECT_EQ(got, header);
}

TEST_F(FramingTest, HexHeaderLineEnd) {
  const ZHeader header{1, 2, 3, 4};
  ZHeader got{};
  Peer(HexHeader(kZACK, header) + "\nX");
  EXPECT_EQ(ZReceiveHeader(got), ZFrame(kZACK));
  EXPECT_EQ(ZReadByte(1), ZByte('X')) << "LF alone: only that byte is taken";

  Peer(HexHeader(kZACK, header) + "\r\nY");
  EXPECT_EQ(ZReceiveHeader(got), ZFrame(kZACK));
  EXPECT_EQ(ZReadByte(1), ZByte('Y'));
}

TEST_F(FramingTest, BadHeadersAreErrors) {
  std::string upper = HexHeader(kZRINIT, {0xAB, 0xCD, 0, 0x27});
  for (size_t i = 4; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  std::string bad_hex = HexHeader(kZRINIT, {0, 0, 0, 0x27});
  bad_hex[6] = '1';
  std::string bad16 = BinaryHeader16(kZRINIT, {0, 0, 0, 0x27});
  bad16[4] ^= 1;
  std::string bad32 = BinaryHeader32(kZRINIT, {0, 0, 0, 0x27});
  bad32[4] ^= 1;
  struct Case {
    std::string wire;
    int errors;
  };
  // A subpacket end in place of a header byte makes a bad header, not a frame.
  const std::string end_in_header = "*\x18" "A\x03\x18k";
  const Case cases[] = {{upper, 0}, {bad_hex, 1}, {bad16, 1}, {bad32, 1}, {end_in_header, 0}};
  for (const Case& c : cases) {
    Zm().ErrorCount = 0;
    Peer(c.wire + "\r\n");
    ZHeader got{};
    EXPECT_EQ(ZReceiveHeader(got), ZResultError) << ::testing::PrintToString(c.wire);
    EXPECT_EQ(Zm().ErrorCount, c.errors);
    DrainInput();
  }
}

TEST_F(FramingTest, SearchSkipsGarbageParityAndFlowControl) {
  std::string with_parity = HexHeader(kZFILE, {0, 0, 0, 3});
  for (char& c : with_parity) c = static_cast<char>(c | 0x80);
  Peer("garbage\r\n\x11**\x13" + with_parity + "\r\n");
  ZHeader got{};
  EXPECT_EQ(ZReceiveHeader(got), ZFrame(kZFILE));
  EXPECT_EQ(got, (ZHeader{0, 0, 0, 3}));

  // A lone CAN with a byte after it that is not a kind letter is dropped.
  Peer("\x18Q" + BinaryHeader16(kZNAK, {}));
  EXPECT_EQ(ZReceiveHeader(got), ZFrame(kZNAK));
  EXPECT_EQ(Zm().ErrorCount, 0);
}

TEST_F(FramingTest, GarbageAllowanceIsTwiceTheLineSpeed) {
  Zm().ConnectSpeed = 50;  // 100 bytes of garbage
  Peer(std::string(100, 'g') + HexHeader(kZRINIT, {}) + "\r\n");
  ZHeader got{};
  EXPECT_EQ(ZReceiveHeader(got), ZFrame(kZRINIT));
  EXPECT_FALSE(Shown("Header is FUBAR"));

  Peer(std::string(101, 'g') + HexHeader(kZRINIT, {}) + "\r\n");
  EXPECT_EQ(ZReceiveHeader(got), ZResultError);
  EXPECT_EQ(Zm().ErrorCount, 1);
  EXPECT_TRUE(Shown("Header is FUBAR"));
}

TEST_F(FramingTest, CansDuringTheSearch) {
  ZHeader got{};
  Peer(std::string(5, '\x18'));
  EXPECT_EQ(ZReceiveHeader(got), ZResultCancel);

  // Four CANs, with garbage between runs renewing the allowance, are no cancel.
  Peer("\030\030\030\030g\030\030\030\030" + HexHeader(kZFIN, {}) + "\r\n");
  EXPECT_EQ(ZReceiveHeader(got), ZFrame(kZFIN));

  // ZCRCW right after a CAN is the end of a subpacket where a header was wanted.
  Peer("\x18k");
  EXPECT_EQ(ZReceiveHeader(got), ZResultError);

  // A ZCAN header cancels as well, and so do CANs in place of a header byte.
  Peer(HexHeader(kZCAN, {}) + "\r\nZ");
  EXPECT_EQ(ZReceiveHeader(got), ZResultCancel);
  EXPECT_EQ(ZReadByte(1), ZByte('Z')) << "the line end of the hex header is read";
  Peer("*\x18" "A\x03\x18\x18\x18\x18\x18");
  EXPECT_EQ(ZReceiveHeader(got), ZResultCancel);
}

TEST_F(FramingTest, SearchEndsOnTimeoutAndCarrierWithoutCountingGarbage) {
  Zm().ConnectSpeed = 0;  // no garbage allowed at all
  ZHeader got{};
  EXPECT_EQ(ZReceiveHeader(got), ZResultTimeout);
  Peer("*");
  EXPECT_EQ(ZReceiveHeader(got), ZResultTimeout);
  Peer("\x18");
  EXPECT_EQ(ZReceiveHeader(got), ZResultTimeout);
  EXPECT_EQ(Zm().ErrorCount, 0);

  line_.HangUp();
  EXPECT_EQ(ZReceiveHeader(got), ZResultNoCarrier);
  EXPECT_EQ(Zm().ErrorCount, 0);
}

TEST_F(FramingTest, EscapeOnTheLocalKeyboardCancels) {
  console_.keys().Push("x");
  console_.keys().PushExtended(kESC);            // an extended key whose scan code is ESC's byte
  Peer("ab" + HexHeader(kZRINIT, {}) + "\r\n");  // a key is read at each restart
  ZHeader got{};
  EXPECT_EQ(ZReceiveHeader(got), ZFrame(kZRINIT)) << "other keys are dropped";
  EXPECT_FALSE(console_.keys().Waiting());

  console_.keys().Push(kESC);
  Peer(HexHeader(kZRINIT, {}) + "\r\n");
  EXPECT_EQ(ZReceiveHeader(got), ZResultCancel);
  EXPECT_EQ(Sent(), std::string(8, '\x18') + std::string(10, '\x08'));
  EXPECT_TRUE(Shown("Cancelled from keyboard"));
}

// --- Data subpackets ---------------------------------------------------------------

class ReceiveDataTest : public FramingTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool crc32() const { return GetParam(); }
  void SetUp() override {
    FramingTest::SetUp();
    Zm().RxFrameKind = crc32() ? kZBIN32 : kZBIN;
  }
  std::string Subpacket(std::string_view data, uint8_t end) const {
    return crc32() ? Subpacket32(data, end) : Subpacket16(data, end);
  }
  ZResult Receive(int max = kRxBufferSize) { return ZReceiveData(Zm().RxBuffer.data(), max); }
  std::string Stored() const {
    return {reinterpret_cast<const char*>(Zm().RxBuffer.data()), Zm().RxCount};
  }
};

TEST_P(ReceiveDataTest, GoodSubpacketsOfEachEnd) {
  const std::string data = AllByteValues() + "\x11\x13";  // XON and XOFF are data here
  const struct {
    uint8_t end;
    ZResult result;
  } ends[] = {{kZCRCE, ZEndCrcE}, {kZCRCG, ZEndCrcG}, {kZCRCQ, ZEndCrcQ}, {kZCRCW, ZEndCrcW}};
  for (const auto& e : ends) {
    Peer(Subpacket(data, e.end));
    EXPECT_EQ(Receive(), e.result);
    EXPECT_EQ(Stored(), data);
  }
  Peer(Subpacket("", kZCRCE));
  EXPECT_EQ(Receive(), ZEndCrcE);
  EXPECT_EQ(Zm().RxCount, 0);
  EXPECT_EQ(Zm().ErrorCount, 0);
  EXPECT_TRUE(Shown(crc32() ? "CRC32" : "CRC16"));
}

TEST_P(ReceiveDataTest, SentSubpacketsComeBackTheSame) {
  Zm().UseCrc32 = crc32();
  const std::string data = AllByteValues() + "@\r@\x8D" + AllByteValues();
  ZSendData(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int>(data.size()), kZCRCQ);
  Peer(Sent());
  EXPECT_EQ(Receive(), ZEndCrcQ);
  EXPECT_EQ(Stored(), data);
}

TEST_P(ReceiveDataTest, EscapesInData) {
  const std::string data = "\x7F\xFF\x01";
  const std::string full = Subpacket(data, kZCRCG);
  Peer("\x18l\x18m\x18\x18\030A" + full.substr(data.size()));  // ZRUB0, ZRUB1, CANs then 'A'
  EXPECT_EQ(Receive(), ZEndCrcG);
  EXPECT_EQ(Stored(), data);
}

// Escapes split by a read or by the receive queue's wrap: every ZDLE here
// sits at an odd offset, and the reads and the wrap fall at even ones.
TEST_P(ReceiveDataTest, EscapesSplitByReadsAndTheQueueWrap) {
  const std::string data = "x" + std::string(4000, '\x18') + "y";
  Peer(Subpacket(data, kZCRCW));
  EXPECT_EQ(Receive(), ZEndCrcW);
  EXPECT_TRUE(Stored() == data);
}

TEST_P(ReceiveDataTest, BadCrcCountsAnError) {
  std::string wire = Subpacket("hello", kZCRCW);
  wire[0] = 'j';
  Peer(wire);
  EXPECT_EQ(Receive(), ZResultError);
  EXPECT_EQ(Zm().ErrorCount, 1);
  EXPECT_EQ(Stored(), "jello");
}

TEST_P(ReceiveDataTest, SecondEndInPlaceOfACheckByteIsTakenAsAnEnd) {
  // "ab", ZCRCG, then ZCRCW where the check should start: the check covers both.
  auto check = [this](std::string_view covered) {
    return Escape(crc32() ? Crc32Bytes(Crc32Send(covered)) : Crc16Bytes(Crc16Send(covered)));
  };
  Peer("ab\x18i\x18k" + check("abik") + "!");
  EXPECT_EQ(Receive(), ZEndCrcW);
  EXPECT_EQ(Stored(), "ab");
  EXPECT_EQ(ZReadByte(1), ZByte('!')) << "the check bytes after the second end were read";

  Peer("ab\x18i\x18k" + check("abi"));
  EXPECT_EQ(Receive(), ZResultError);
  EXPECT_EQ(Zm().ErrorCount, 1);
}

TEST_P(ReceiveDataTest, CansInDataCancel) {
  Peer("abc\x18\x18\x18\x18\x18");
  EXPECT_EQ(Receive(), ZResultCancel);
  EXPECT_EQ(Shown("Got CANned"), !crc32());
}

TEST_P(ReceiveDataTest, TimeoutInDataOrCheck) {
  Peer("abc");
  EXPECT_EQ(Receive(), ZResultTimeout);
  EXPECT_EQ(Paused(), Zm().RxTimeout * 100);
  Peer("abc\x18h");
  EXPECT_EQ(Receive(), ZResultTimeout);
  EXPECT_EQ(Zm().ErrorCount, 0);
}

TEST_P(ReceiveDataTest, LostCarrierInData) {
  Peer("abc");
  line_.HangUp();
  EXPECT_EQ(Receive(), ZResultNoCarrier);
  EXPECT_EQ(Shown("Lost carrier"), !crc32());
}

TEST_P(ReceiveDataTest, BadEscapeIsDebrisAndPurgesInput) {
  Peer("ab\x18zmore bytes");
  EXPECT_EQ(Receive(), ZResultError);
  EXPECT_TRUE(Shown("Debris"));
  EXPECT_EQ(ZReadByte(1), ZResultTimeout) << "the input was purged";
}

TEST_P(ReceiveDataTest, LongPacketStopsAtTheMaximum) {
  constexpr int kMax = 16;
  Peer(Subpacket(std::string(kMax, 'x'), kZCRCG));
  EXPECT_EQ(Receive(kMax), ZEndCrcG);
  EXPECT_EQ(Zm().RxCount, kMax);

  Zm().RxBuffer.fill(0xAA);
  Peer(Subpacket(std::string(kMax + 1, 'y'), kZCRCG));
  EXPECT_EQ(Receive(kMax), ZResultError);
  EXPECT_TRUE(Shown("Long packet"));
  EXPECT_EQ(Zm().RxCount, kMax);
  EXPECT_EQ(Zm().RxBuffer[kMax - 1], 'y');
  EXPECT_EQ(Zm().RxBuffer[kMax], 0xAA) << "nothing is written past the maximum";
}

TEST_P(ReceiveDataTest, EightKilobyteSubpacketsFitTheReceiveBuffer) {
  std::string data;
  for (int i = 0; i < kRxBufferSize; ++i) data += static_cast<char>(i * 7);
  Peer(Subpacket(data, kZCRCG));
  EXPECT_EQ(Receive(), ZEndCrcG);
  EXPECT_EQ(Stored(), data);

  Peer(Subpacket(data + "z", kZCRCG));
  EXPECT_EQ(Receive(), ZResultError);
  EXPECT_TRUE(Shown("Long packet"));
}

INSTANTIATE_TEST_SUITE_P(Crc, ReceiveDataTest, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Crc32" : "Crc16"; });

}  // namespace
}  // namespace kiv::zmodem
