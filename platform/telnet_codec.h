// The door's end of a telnet connection (RFC 854/855): a streaming codec
// between the bytes on a caller's TCP socket and the door's own data. Decode
// takes what the caller sent, cut anywhere, and gives the data for the door
// and the answers to send back; Encode turns the door's data into what goes
// on the wire. Both work in one pass over the buffer and only append to the
// caller's strings, so a Zmodem transfer can stream through them.
//
// Options are negotiated the way RFC 1143 lays out: one state per option and
// side, and a request is answered only when it changes that state, so two
// parties that ask at the same moment settle instead of echoing each other.
// The door wants and accepts BINARY (RFC 856) and SUPPRESS-GO-AHEAD (RFC 858)
// both ways, ECHO (RFC 857) from its own side only: it echoes what the
// caller types, and a caller's terminal echoing the door's output back would
// be nonsense; and NAWS (RFC 1073) from the caller's side only, so that the
// caller's telnet reports its window's size, and again whenever it changes.
// Every other option is refused, once: the same request again gets no
// answer until the caller has withdrawn it (WONT or DONT), so a caller that
// repeats it without end cannot make the door write without end.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kiv::platform {

namespace telnet {
// Commands: each follows an IAC byte.
inline constexpr uint8_t kSe = 240;  // end of a subnegotiation
inline constexpr uint8_t kNop = 241;
inline constexpr uint8_t kAyt = 246;  // are you there
inline constexpr uint8_t kGa = 249;   // go ahead
inline constexpr uint8_t kSb = 250;   // start of a subnegotiation
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kIac = 255;

// Options.
inline constexpr uint8_t kBinary = 0;
inline constexpr uint8_t kEcho = 1;
inline constexpr uint8_t kSuppressGoAhead = 3;
inline constexpr uint8_t kNaws = 31;  // negotiate about window size
}  // namespace telnet

// A window's size in character cells; 0 where the caller's telnet does not
// know it (RFC 1073 lets either be 0).
struct WindowSize {
  uint16_t columns = 0;
  uint16_t rows = 0;
  bool operator==(const WindowSize&) const = default;
};

class TelnetCodec {
 public:
  // The door's opening requests: WILL ECHO, WILL SUPPRESS-GO-AHEAD, WILL
  // BINARY, DO BINARY, DO SUPPRESS-GO-AHEAD, DO NAWS. An option already on or
  // asked for is not asked again, so a second call gives nothing.
  std::string Start();

  // Appends the data bytes of `in` to `data` and the negotiation answers to
  // `reply` (to be sent to the caller as they are, not through Encode).
  // Commands, negotiation and subnegotiations never reach `data`; outside
  // the caller's BINARY mode, CR NUL and CR LF arrive as a lone CR.
  void Decode(std::string_view in, std::string& data, std::string& reply);

  // Appends `data` as it goes on the wire to `out`: 0xFF doubled, and,
  // outside the door's BINARY mode, NUL after every CR that no LF follows.
  void Encode(std::string_view data, std::string& out) const;

  // The caller sends binary data: no CR NUL or CR LF is folded.
  bool CallerBinary() const;
  // The door sends binary data: no NUL follows a CR.
  bool DoorBinary() const;
  // The size the caller's window last had by its telnet's NAWS reports; all
  // 0 before the first. A report that is malformed changes nothing.
  WindowSize CallerWindow() const { return window_; }

 private:
  // RFC 1143's states without WANTNO and the queue: the door never asks to
  // turn an option off, nor changes its mind after Start. kRefused is NO
  // after the door said no to the caller's request: a repeat of it is not
  // answered again, the caller's withdrawal makes it NO.
  enum class Option : uint8_t { kNo, kYes, kWantYes, kRefused };
  enum class Input : uint8_t { kData, kCr, kIac, kVerb, kSub, kSubIac };

  // The longest subnegotiation body kept: NAWS's option byte and its four
  // size bytes. The rest of a longer one is counted and skipped, never stored.
  static constexpr size_t kSubnegotiationKept = 5;

  bool Step(uint8_t byte, std::string& data, std::string& reply);
  void Command(uint8_t byte, std::string& data);
  void Negotiate(uint8_t option, std::string& reply);
  void KeepSubnegotiationByte(uint8_t byte);
  void EndSubnegotiation();

  Input input_ = Input::kData;
  uint8_t verb_ = 0;                  // WILL, WONT, DO or DONT awaiting its option
  std::array<Option, 256> door_{};    // options on the door's side
  std::array<Option, 256> caller_{};  // options on the caller's side
  // The subnegotiation being read: its first bytes (the option first) and
  // how many it has had (IAC IAC counted once), counted to one past sub_.
  std::array<uint8_t, kSubnegotiationKept> sub_{};
  size_t sub_length_ = 0;
  WindowSize window_;
};

}  // namespace kiv::platform
