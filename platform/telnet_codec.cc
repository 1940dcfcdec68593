// Decode is a small state machine over the caller's bytes. In the data state
// it copies whole runs up to the next byte that needs a look (IAC, and CR
// outside BINARY); every other state takes one byte and says where to go.
#include "platform/telnet_codec.h"

#include <algorithm>

namespace kiv::platform {

using namespace telnet;

namespace {

// Which side may turn an option on. Options not listed are refused.
struct Accepted {
  uint8_t option;
  bool door;    // we WILL it when the caller asks DO
  bool caller;  // we DO it when the caller offers WILL
};
constexpr Accepted kAccepted[] = {
    {kBinary, true, true},
    {kEcho, true, false},
    {kSuppressGoAhead, true, true},
    {kNaws, false, true},
};

bool Accepts(uint8_t option, bool door_side) {
  for (const Accepted& a : kAccepted) {
    if (a.option == option) return door_side ? a.door : a.caller;
  }
  return false;
}

struct Request {
  uint8_t verb;
  uint8_t option;
};
// A character-at-a-time, 8-bit clean link: the door echoes, and neither side
// sends go-aheads (we drop any that come, so asking the caller costs nothing
// and tells its telnet to leave line mode). NAWS is asked for: the common
// clients offer it only on the telnet port, not on the port a BBS hands over.
constexpr Request kOpening[] = {
    {kWill, kEcho}, {kWill, kSuppressGoAhead}, {kWill, kBinary},
    {kDo, kBinary}, {kDo, kSuppressGoAhead},   {kDo, kNaws},
};

void Send(std::string& reply, uint8_t verb, uint8_t option) {
  reply.push_back(static_cast<char>(kIac));
  reply.push_back(static_cast<char>(verb));
  reply.push_back(static_cast<char>(option));
}

// The first byte from `pos` on that is more than data to copy: IAC always,
// and CR when `cr_too`. memchr finds IAC alone; the loop is for the pair.
size_t NextSpecial(std::string_view bytes, size_t pos, bool cr_too) {
  if (!cr_too) return std::min(bytes.find(static_cast<char>(kIac), pos), bytes.size());
  while (pos < bytes.size() && bytes[pos] != static_cast<char>(kIac) && bytes[pos] != '\r') ++pos;
  return pos;
}

}  // namespace

std::string TelnetCodec::Start() {
  std::string requests;
  for (const Request& r : kOpening) {
    Option& state = r.verb == kWill ? door_[r.option] : caller_[r.option];
    if (state != Option::kNo) continue;
    state = Option::kWantYes;
    Send(requests, r.verb, r.option);
  }
  return requests;
}

bool TelnetCodec::CallerBinary() const { return caller_[kBinary] == Option::kYes; }
bool TelnetCodec::DoorBinary() const { return door_[kBinary] == Option::kYes; }

void TelnetCodec::Decode(std::string_view in, std::string& data, std::string& reply) {
  size_t pos = 0;
  while (pos < in.size()) {
    if (input_ != Input::kData) {
      if (Step(static_cast<uint8_t>(in[pos]), data, reply)) ++pos;
      continue;
    }
    size_t end = NextSpecial(in, pos, !CallerBinary());
    data.append(in, pos, end - pos);
    if (end == in.size()) return;
    if (in[end] == '\r') {
      data.push_back('\r');  // at once: the caller's Enter must not wait for the next byte
      input_ = Input::kCr;
    } else {
      input_ = Input::kIac;
    }
    pos = end + 1;
  }
}

// One byte in a state other than data; false when the byte is not used up
// and belongs to the state just entered.
bool TelnetCodec::Step(uint8_t byte, std::string& data, std::string& reply) {
  switch (input_) {
    case Input::kCr:  // the NUL or LF of a line end is dropped; anything else is data
      input_ = Input::kData;
      return byte == 0 || byte == '\n';
    case Input::kIac:
      Command(byte, data);
      return true;
    case Input::kVerb:
      Negotiate(byte, reply);
      input_ = Input::kData;
      return true;
    case Input::kSub:
      if (byte == kIac) {
        input_ = Input::kSubIac;
      } else {
        KeepSubnegotiationByte(byte);
      }
      return true;
    case Input::kSubIac:
      if (byte == kSe) {
        EndSubnegotiation();
        input_ = Input::kData;
        return true;
      }
      if (byte == kIac) {  // a 0xFF inside
        KeepSubnegotiationByte(byte);
        input_ = Input::kSub;
        return true;
      }
      input_ = Input::kIac;  // the SE went missing: this IAC starts a new command
      return false;
    case Input::kData:
      break;
  }
  return true;
}

// The byte after an IAC. NOP, GA, DM, AYT, a stray SE and the like carry
// nothing for the door and are dropped; AYT gets no answer, since any text we
// sent could land in the middle of a screen or a transfer.
void TelnetCodec::Command(uint8_t byte, std::string& data) {
  input_ = Input::kData;
  if (byte == kIac) {
    data.push_back(static_cast<char>(kIac));
  } else if (byte == kSb) {
    sub_length_ = 0;
    input_ = Input::kSub;
  } else if (byte >= kWill) {
    verb_ = byte;
    input_ = Input::kVerb;
  }
}

void TelnetCodec::Negotiate(uint8_t option, std::string& reply) {
  const bool door_side = verb_ == kDo || verb_ == kDont;
  Option& state = door_side ? door_[option] : caller_[option];
  const uint8_t yes = door_side ? kWill : kDo;
  const uint8_t no = door_side ? kWont : kDont;
  if (verb_ == kWill || verb_ == kDo) {
    // Asked to turn it on, or the answer to our own request: only a change
    // from off is answered, so a request that crosses ours ends the exchange.
    // A request refused before still stands refused.
    if (state == Option::kRefused) return;
    if (state == Option::kNo) {
      const bool accept = Accepts(option, door_side);
      Send(reply, accept ? yes : no, option);
      if (!accept) {
        state = Option::kRefused;
        return;
      }
    }
    state = Option::kYes;
  } else {
    // Off: acknowledged when it was on; a refusal of our request ends it.
    if (state == Option::kYes) Send(reply, no, option);
    state = Option::kNo;
  }
}

void TelnetCodec::KeepSubnegotiationByte(uint8_t byte) {
  if (sub_length_ < sub_.size()) sub_[sub_length_] = byte;
  if (sub_length_ <= sub_.size()) ++sub_length_;  // stops one past what is kept
}

// NAWS is the one subnegotiation we read: the option, then the width and the
// height, high byte first. Any other, or a NAWS body of another length, or
// one the caller's telnet has not agreed to send, is dropped.
void TelnetCodec::EndSubnegotiation() {
  constexpr size_t kNawsLength = 5;
  if (sub_length_ != kNawsLength || sub_[0] != kNaws || caller_[kNaws] != Option::kYes) return;
  auto word = [this](size_t at) { return static_cast<uint16_t>(sub_[at] << 8 | sub_[at + 1]); };
  window_ = {word(1), word(3)};
}

// Outside BINARY a lone CR goes as CR NUL. A CR that ends the buffer gets its
// NUL at once rather than waiting for the next call to see whether an LF
// follows: output is never held back (a door that ends a status line with CR
// and waits for a key must have it on the screen), and the CR NUL LF that
// results when an LF does come next is still a carriage return and a line
// feed to every terminal.
void TelnetCodec::Encode(std::string_view data, std::string& out) const {
  const bool binary = DoorBinary();
  out.reserve(out.size() + data.size() + 16);
  size_t pos = 0;
  while (pos < data.size()) {
    size_t end = NextSpecial(data, pos, !binary);
    out.append(data, pos, end - pos);
    if (end == data.size()) return;
    out.push_back(data[end]);
    if (data[end] != '\r') {
      out.push_back(static_cast<char>(kIac));
    } else if (end + 1 == data.size() || data[end + 1] != '\n') {
      out.push_back('\0');
    }
    pos = end + 1;
  }
}

}  // namespace kiv::platform
