#include "platform/telnet_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv::platform {
namespace {

using namespace telnet;

std::string Cmd(uint8_t verb, uint8_t option) {
  return {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}
std::string Iac(uint8_t command) { return {static_cast<char>(kIac), static_cast<char>(command)}; }
const std::string kFF = "\xFF";
const std::string kNul(1, '\0');
constexpr uint8_t kTerminalType = 24;
constexpr uint8_t kLinemode = 34;

struct Decoded {
  std::string data;
  std::string reply;
  bool operator==(const Decoded&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Decoded& d) {
  auto hex = [&os](const std::string& s) {
    for (unsigned char c : s) os << ' ' << std::hex << int{c} << std::dec;
  };
  os << "data";
  hex(d.data);
  os << " / reply";
  hex(d.reply);
  return os;
}

// A codec that has sent its opening requests (or not), fed `pieces` in turn.
Decoded DecodePieces(bool started, const std::vector<std::string>& pieces) {
  TelnetCodec codec;
  if (started) codec.Start();
  Decoded out;
  for (const std::string& piece : pieces) codec.Decode(piece, out.data, out.reply);
  return out;
}

TEST(TelnetCodecTest, DecodesTheSameHoweverTheInputIsCut) {
  struct Case {
    const char* what;
    bool started;
    std::string in;
    Decoded want;
  };
  const Case cases[] = {
      {"plain text", true, "hello", {"hello", ""}},
      {"IAC IAC is one 0xFF", true, "a" + kFF + kFF + "b" + kFF + kFF, {"a" + kFF + "b" + kFF, ""}},
      {"CR NUL and CR LF are a CR", true, "a\r" + kNul + "b\r\nc", {"a\rb\rc", ""}},
      {"a CR before another byte stays", true, "\rx\r\r\n\r" + kFF + kFF, {"\rx\r\r\r" + kFF, ""}},
      {"only the byte right after CR is dropped",
       true,
       "\r\n\n\r" + kNul + kNul,
       {"\r\n\r" + kNul, ""}},
      {"CR NUL and CR LF pass in the caller's BINARY",
       true,
       Cmd(kWill, kBinary) + "a\r" + kNul + "\r\n" + kFF + kFF,
       {"a\r" + kNul + "\r\n" + kFF, ""}},
      {"leaving BINARY folds CRs again",
       true,
       Cmd(kWill, kBinary) + "\r\n" + Cmd(kWont, kBinary) + "\r\n",
       {"\r\n\r", Cmd(kDont, kBinary)}},
      {"unasked BINARY is accepted and answered",
       false,
       Cmd(kWill, kBinary) + "\r" + kNul,
       {"\r" + kNul, Cmd(kDo, kBinary)}},
      {"commands are dropped unanswered",
       true,
       "a" + Iac(kNop) + "b" + Iac(kGa) + "c" + Iac(kAyt) + Iac(kSe) + "d",
       {"abcd", ""}},
      {"subnegotiation with IAC IAC inside",
       true,
       "x" + Iac(kSb) + char(kTerminalType) + kNul + "vt" + kFF + kFF + "\r" + Iac(kSe) + "y",
       {"xy", ""}},
      {"subnegotiation cut short by a command",
       true,
       Iac(kSb) + char(kNaws) + "ab" + Cmd(kWill, kTerminalType) + "z",
       {"z", Cmd(kDont, kTerminalType)}},
      {"other options, and the door's own window size, are refused",
       true,
       Cmd(kWill, kLinemode) + Cmd(kDo, kTerminalType) + Cmd(kWill, kEcho) + Cmd(kDo, kNaws),
       {"",
        Cmd(kDont, kLinemode) + Cmd(kWont, kTerminalType) + Cmd(kDont, kEcho) + Cmd(kWont, kNaws)}},
      {"turning off what is off gets no answer",
       true,
       Cmd(kWont, kLinemode) + Cmd(kDont, kTerminalType),
       {"", ""}},
      {"a repeated request is answered once",
       false,
       Cmd(kWill, kBinary) + Cmd(kWill, kBinary) + Cmd(kDo, kSuppressGoAhead) +
           Cmd(kDo, kSuppressGoAhead),
       {"", Cmd(kDo, kBinary) + Cmd(kWill, kSuppressGoAhead)}},
      {"answers to the opening requests are not answered",
       true,
       Cmd(kDo, kEcho) + Cmd(kDo, kSuppressGoAhead) + Cmd(kDo, kBinary) + Cmd(kWill, kBinary) +
           Cmd(kWill, kSuppressGoAhead) + Cmd(kWill, kNaws),
       {"", ""}},
      {"the caller's refusal of NAWS ends it unanswered", true, Cmd(kWont, kNaws), {"", ""}},
      {"a refused request ends it; asking later is a new request",
       true,
       Cmd(kDont, kEcho) + Cmd(kDo, kEcho) + Cmd(kDo, kEcho),
       {"", Cmd(kWill, kEcho)}},
      {"a refused option is refused once, however often it is asked for",
       true,
       Cmd(kWill, 5) + Cmd(kWill, 5) + Cmd(kDo, kTerminalType) + Cmd(kWill, 5) +
           Cmd(kDo, kTerminalType) + Cmd(kWill, kEcho) + Cmd(kWill, kEcho),
       {"", Cmd(kDont, 5) + Cmd(kWont, kTerminalType) + Cmd(kDont, kEcho)}},
      {"a refusal goes again once the caller has withdrawn its request",
       true,
       Cmd(kWill, 5) + Cmd(kWont, 5) + Cmd(kWill, 5) + Cmd(kWill, 5) + Cmd(kDo, kNaws) +
           Cmd(kDont, kNaws) + Cmd(kDo, kNaws),
       {"", Cmd(kDont, 5) + Cmd(kDont, 5) + Cmd(kWont, kNaws) + Cmd(kWont, kNaws)}},
      {"turning off what is on is acknowledged",
       true,
       Cmd(kDo, kEcho) + Cmd(kDont, kEcho) + Cmd(kDont, kEcho),
       {"", Cmd(kWont, kEcho)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecodePieces(c.started, {c.in}), c.want);
    for (size_t cut = 1; cut < c.in.size(); ++cut) {
      EXPECT_EQ(DecodePieces(c.started, {c.in.substr(0, cut), c.in.substr(cut)}), c.want)
          << "cut at " << cut;
    }
    std::vector<std::string> bytes;
    for (char byte : c.in) bytes.emplace_back(1, byte);
    EXPECT_EQ(DecodePieces(c.started, bytes), c.want) << "byte by byte";
  }
}

TEST(TelnetCodecTest, TheCallersCrReachesTheDoorBeforeItsLf) {
  TelnetCodec codec;
  std::string data, reply;
  codec.Decode("ok\r", data, reply);
  EXPECT_EQ(data, "ok\r");
  codec.Decode("\n", data, reply);
  EXPECT_EQ(data, "ok\r");
}

}  // namespace
void PrintTo(const WindowSize& size, std::ostream* os) { *os << size.columns << "x" << size.rows; }
namespace {

// IAC SB NAWS, the four size bytes as given (0xFF already doubled), IAC SE.
std::string Naws(const std::string& size_bytes) {
  return Iac(kSb) + char(kNaws) + size_bytes + Iac(kSe);
}
std::string Size(uint16_t columns, uint16_t rows) {
  return {char(columns >> 8), char(columns & 0xFF), char(rows >> 8), char(rows & 0xFF)};
}
const std::string kAgreed = Cmd(kWill, kNaws) + Naws(Size(80, 24));

// The size is the caller's last well-formed report, whatever it comes after
// and however the input is cut; the data around a report passes untouched.
TEST(TelnetCodecTest, TheCallersWindowSizeIsItsLastWellFormedReport) {
  struct Case {
    const char* what;
    bool started;  // the door has asked DO NAWS
    std::string in;
    WindowSize want;
    std::string data = "";
    std::string reply = "";
  };
  const Case cases[] = {
      {"the answer to our request, then the size", true, kAgreed, {80, 24}},
      {"an offer we did not ask for is accepted", false, kAgreed, {80, 24}, "", Cmd(kDo, kNaws)},
      {"text on both sides of the report", true, "ab" + kAgreed + "cd\r\n", {80, 24}, "abcd\r"},
      {"0xFF doubled in every size byte",
       true,
       Cmd(kWill, kNaws) + Naws(kFF + kFF + kFF + kFF + kFF + kFF + kFF + kFF),
       {0xFFFF, 0xFFFF}},
      {"0xFF doubled in the low bytes",
       true,
       Cmd(kWill, kNaws) + Naws(kNul + kFF + kFF + char(1) + kFF + kFF),
       {255, 511}},
      {"a resized window replaces the size", true, kAgreed + Naws(Size(132, 40)), {132, 40}},
      {"zero: the caller does not know it", true, kAgreed + Naws(Size(0, 0)), {0, 0}},
      {"a report before the caller agreed is dropped", true, Naws(Size(80, 24)), {0, 0}},
      {"a report after the caller refused is dropped",
       true,
       Cmd(kWont, kNaws) + Naws(Size(80, 24)),
       {0, 0}},
      {"too short", true, kAgreed + Naws(std::string(3, '0')), {80, 24}},
      {"too long by one", true, kAgreed + Naws(Size(100, 50) + "x"), {80, 24}},
      {"far too long, and the data after it still arrives",
       true,
       kAgreed + Naws(Size(100, 50) + std::string(5000, '') + kFF + kFF) + "ok",
       {80, 24},
       "ok"},
      {"a lone IAC inside is a command that cuts the report off",
       true,
       kAgreed + Iac(kSb) + char(kNaws) + Size(100, 50).substr(0, 2) + Iac(kNop) +
           Size(100, 50).substr(2) + Iac(kSe) + "z",
       {80, 24},
       Size(100, 50).substr(2) + "z"},
      {"another option's subnegotiation of the same length",
       true,
       kAgreed + Iac(kSb) + char(kTerminalType) + Size(100, 50) + Iac(kSe),
       {80, 24}},
      {"an SE with no SB is dropped", true, kAgreed + Iac(kSe) + Size(1, 1), {80, 24}, Size(1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded want{c.data, c.reply};
    auto decode = [&c](const std::vector<std::string>& pieces) {
      TelnetCodec codec;
      if (c.started) codec.Start();
      Decoded out;
      for (const std::string& piece : pieces) codec.Decode(piece, out.data, out.reply);
      return std::pair{out, codec.CallerWindow()};
    };
    EXPECT_EQ(decode({c.in}), std::pair(want, c.want));
    const size_t step = c.in.size() > 100 ? 97 : 1;  // the long input is cut in fewer places
    for (size_t cut = 1; cut < c.in.size(); cut += step) {
      EXPECT_EQ(decode({c.in.substr(0, cut), c.in.substr(cut)}), std::pair(want, c.want))
          << "cut at " << cut;
    }
  }
}

TEST(TelnetCodecTest, StartAsksOnceForTheDoorsOptions) {
  TelnetCodec codec;
  EXPECT_EQ(codec.Start(), Cmd(kWill, kEcho) + Cmd(kWill, kSuppressGoAhead) + Cmd(kWill, kBinary) +
                               Cmd(kDo, kBinary) + Cmd(kDo, kSuppressGoAhead) + Cmd(kDo, kNaws));
  EXPECT_EQ(codec.Start(), "");
  EXPECT_FALSE(codec.CallerBinary());
  EXPECT_FALSE(codec.DoorBinary());
}

std::string Encoded(const TelnetCodec& codec, std::string_view data) {
  std::string out;
  codec.Encode(data, out);
  return out;
}

TEST(TelnetCodecTest, EncodeEscapesIacAndLoneCrsOutsideBinary) {
  struct Case {
    std::string data;
    std::string text;    // outside BINARY
    std::string binary;  // in the door's BINARY
  };
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {kFF + "a" + kFF + kFF, kFF + kFF + "a" + kFF + kFF + kFF + kFF,
       kFF + kFF + "a" + kFF + kFF + kFF + kFF},
      {"a\r\nb", "a\r\nb", "a\r\nb"},
      {"a\rb\r\r\n", "a\r" + kNul + "b\r" + kNul + "\r\n", "a\rb\r\r\n"},
      {"\r" + kFF, "\r" + kNul + kFF + kFF, "\r" + kFF + kFF},
      {"end\r", "end\r" + kNul, "end\r"},
  };
  TelnetCodec text;
  TelnetCodec binary;
  std::string ignored;
  binary.Decode(Cmd(kDo, kBinary), ignored, ignored);
  ASSERT_TRUE(binary.DoorBinary());
  ASSERT_FALSE(text.DoorBinary());
  for (const Case& c : cases) {
    EXPECT_EQ(Encoded(text, c.data), c.text) << c.data;
    EXPECT_EQ(Encoded(binary, c.data), c.binary) << c.data;
  }
  // A CR that ends one call is not held back for the next one.
  EXPECT_EQ(Encoded(text, "\r") + Encoded(text, "\n"), "\r" + kNul + "\n");
}

// Two codecs wired back to back: each round carries what one side wrote to
// the other. Returns the number of rounds until neither has more to say.
int Settle(TelnetCodec& a, TelnetCodec& b, std::string to_b, std::string to_a,
           std::vector<std::string>* trace) {
  for (int round = 0; round < 20; ++round) {
    if (to_a.empty() && to_b.empty()) return round;
    std::string data, from_a, from_b;
    b.Decode(to_b, data, from_b);
    a.Decode(to_a, data, from_a);
    EXPECT_EQ(data, "") << "negotiation leaked into the data";
    if (trace) trace->push_back(from_a + "|" + from_b);
    to_b = from_a;
    to_a = from_b;
  }
  return -1;
}

TEST(TelnetCodecTest, TwoSidesAskingAtOnceSettleWithoutALoop) {
  TelnetCodec a;
  TelnetCodec b;
  std::vector<std::string> trace;
  EXPECT_EQ(Settle(a, b, a.Start(), b.Start(), &trace), 2);
  // Every crossing request answers the other; only each side's offer to echo
  // and request for the other's window size are refused, and the refusals
  // are not answered.
  ASSERT_EQ(trace.size(), 2u);
  const std::string refusals = Cmd(kDont, kEcho) + Cmd(kWont, kNaws);
  EXPECT_EQ(trace[0], refusals + "|" + refusals);
  EXPECT_EQ(trace[1], "|");
  for (const TelnetCodec* side : {&a, &b}) {
    EXPECT_TRUE(side->CallerBinary());
    EXPECT_TRUE(side->DoorBinary());
  }
}

TEST(TelnetCodecTest, BinaryDataCrossesIntactInBothDirections) {
  TelnetCodec door;
  TelnetCodec peer;
  ASSERT_EQ(Settle(door, peer, door.Start(), peer.Start(), nullptr), 2);
  std::string data;
  for (int i = 0; i < 4096; ++i) data.push_back(static_cast<char>(i * 7 % 256));
  data += "\r\r" + kNul + "\r\n" + kFF + kFF + kFF;
  for (auto [from, to] : {std::pair{&door, &peer}, std::pair{&peer, &door}}) {
    std::string wire;
    from->Encode(data, wire);
    std::string got, reply;
    for (size_t pos = 0; pos < wire.size(); pos += 1021) {
      to->Decode(wire.substr(pos, 1021), got, reply);
    }
    EXPECT_EQ(got, data);
    EXPECT_EQ(reply, "");
  }
}

}  // namespace
}  // namespace kiv::platform
