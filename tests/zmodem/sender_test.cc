#include "zmodem/sender.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/line.h"
#include "platform/screen.h"
#include "tests/support/test_support.h"
#include "tests/zmodem/peer_wire.h"
#include "zmodem/crc.h"
#include "zmodem/transfer_driver.h"
#include "zmodem/transfer_services.h"
#include "zmodem/zmodem_state.h"

namespace kiv::zmodem {
namespace {

using namespace std::string_literals;

// --- What a receiver sends -----------------------------------------------------

using namespace peer_wire;

int32_t ValueOf(const ZHeader& h) {
  return static_cast<int32_t>(h[0] | h[1] << 8 | h[2] << 16 | static_cast<uint32_t>(h[3]) << 24);
}

// A hex header as rz writes it: CR, LF with bit 7 set, and an XON but after
// ZACK and ZFIN.
std::string HexHeader(uint8_t type, const ZHeader& h) {
  std::string out = HexHeaderBody(type, h) + "\r\x8a";
  if (type != kZACK && type != kZFIN) out += '\x11';
  return out;
}

std::string Zrinit(uint8_t flags, uint16_t buffer_length) {
  return HexHeader(kZRINIT, {static_cast<uint8_t>(buffer_length),
                             static_cast<uint8_t>(buffer_length >> 8), 0, flags});
}

// ZDLE escaping as the sender does it, with its memory of the last byte (CR
// is escaped after '@').
struct Escaper {
  std::string out;
  uint8_t last = 0;
  void Escaped(std::string_view bytes) { out += EscapeWhere(bytes, SenderEscapes, last); }
  void Raw(std::string_view bytes) { out += bytes; }
};

// --- The scripted receiver -------------------------------------------------------

struct Header {
  char kind = 0;  // 'A', 'B', 'C'
  uint8_t type = 0;
  ZHeader bytes{};
};

struct Subpacket {
  std::string data;
  uint8_t end = 0;
};

// One ZDATA frame as received: where it starts and its good subpackets.
struct DataFrame {
  int32_t position = 0;
  std::vector<Subpacket> subpackets;
  std::vector<int> Lengths() const {
    std::vector<int> lengths;
    for (const Subpacket& s : subpackets) lengths.push_back(static_cast<int>(s.data.size()));
    return lengths;
  }
};

// Decodes what the sender put on the line, from the start, and answers like
// a receiver. It runs inside the sender's own waits (the clock's Sleep) and,
// when paced, before every subpacket (the local keyboard's look for ESC),
// so that everything happens in one thread in a fixed order.
class ScriptedReceiver {
 public:
  explicit ScriptedReceiver(int fd) : fd_(fd) {}

  // The script.
  std::string zrinit = Zrinit(kCANFDX | kCANOVIO | kCANFC32, 0);
  int zrinits = 2;           // rz sends a second one on seeing ZRQINIT
  std::string answer_offer;  // default: ZRPOS start_position
  // Answers to the first offers and ZEOFs, in turn, before the usual ones.
  std::vector<std::string> first_offer_answers;
  std::vector<std::string> first_eof_answers;
  std::string after_first_subpacket;  // sent once, in the middle of the data
  int32_t start_position = 0;
  std::vector<int> zrpos_after;  // per frame: subpackets seen before a ZRPOS
  // As rz does, the ZRPOS is sent again while the stale data that follows it
  // comes in: at most this many times, on each stretch of it read.
  int stale_repeats = 0;
  bool ack_zcrcw = true;
  bool ack_zcrcq = true;  // as rz does; a receiver may ignore them
  // False: a ZEOF after the first one is not answered, as zmodem2 answers
  // none once it has sent its ZRINIT.
  bool answers_repeated_eof = true;
  int zfins_lost = 0;  // the first ZFINs, hit on the line, go unanswered

  // What was seen.
  std::string raw;
  std::vector<Header> headers;
  std::string offer;  // the ZFILE subpacket
  std::vector<DataFrame> frames;
  std::string file;  // the data received, in place
  // The most data that arrived beyond the last position acknowledged before
  // (or the frame's start): what a receiver's buffer must hold. The sender
  // reads a ZACK only after the Step that sent it.
  int32_t most_unacknowledged = 0;

  void Step() {
    if (busy_) return;
    busy_ = true;
    acknowledged_before_ = acknowledged_;
    TransferPause(0);  // what the sender queued goes out first
    char buffer[65536];
    for (;;) {
      ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      raw.append(buffer, static_cast<size_t>(n));
    }
    while (Decode()) {
    }
    busy_ = false;
  }

  // The session ended with "OO" after ZFIN.
  bool EndedWithOO() const { return raw.size() >= 2 && raw.compare(raw.size() - 2, 2, "OO") == 0; }

  bool Sees(uint8_t type) const {
    for (const Header& h : headers)
      if (h.type == type) return true;
    return false;
  }

 private:
  void Send(const std::string& bytes) {
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }

  // One escaped byte at at_: a byte, 256 + terminator, or -1 for more input.
  int Unescape(size_t& at) const {
    if (at >= raw.size()) return -1;
    auto c = static_cast<uint8_t>(raw[at]);
    if (c != kZDLE) {
      ++at;
      return c;
    }
    if (at + 1 >= raw.size()) return -1;
    auto e = static_cast<uint8_t>(raw[at + 1]);
    at += 2;
    if (e >= kZCRCE && e <= kZCRCW) return 256 + e;
    return e ^ 0x40;
  }

  bool ReadHeader(size_t& at, Header& h) {
    if (raw.compare(at, 4,
                    "**\x18"
                    "B") == 0) {
      if (at + 4 + 14 > raw.size()) return false;
      auto byte = [&](size_t i) {
        return static_cast<uint8_t>(std::stoi(raw.substr(at + 4 + 2 * i, 2), nullptr, 16));
      };
      h = {'B', byte(0), {byte(1), byte(2), byte(3), byte(4)}};
      at += 4 + 14;
      return true;
    }
    h.kind = raw[at + 2];
    size_t p = at + 3;
    const int count = 5 + (h.kind == 'C' ? 4 : 2);
    std::string body;
    for (int i = 0; i < count; ++i) {
      int c = Unescape(p);
      if (c < 0) return false;
      body += static_cast<char>(c);
    }
    h.type = static_cast<uint8_t>(body[0]);
    for (int i = 0; i < 4; ++i) h.bytes[i] = static_cast<uint8_t>(body[1 + i]);
    at = p;
    return true;
  }

  // A subpacket with a good CRC; false when more input is needed. A bad one
  // (cut short by the sender's purge) is reported through good = false.
  bool ReadSubpacket(size_t& at, bool crc32, Subpacket& s, bool& good) {
    size_t p = at;
    if (p < raw.size() && raw[p] == '\x11') ++p;  // the XON after a ZCRCW
    s = {};
    int c;
    while ((c = Unescape(p)) >= 0 && c < 256) s.data += static_cast<char>(c);
    if (c < 0) return false;
    s.end = static_cast<uint8_t>(c - 256);
    std::string check;
    for (int i = 0; i < (crc32 ? 4 : 2); ++i) {
      if ((c = Unescape(p)) < 0) return false;
      check += static_cast<char>(c);
    }
    std::string covered = s.data + static_cast<char>(s.end);
    if (crc32) {
      good = Crc32BytesOf(covered) == check;
    } else {
      uint16_t crc = 0;
      for (char b : covered + check) crc = Crc16Update(static_cast<uint8_t>(b), crc);
      good = crc == 0;
    }
    at = p;
    return true;
  }

  // A header starts here: "*", ZDLE, 'A' or 'C', or "**", ZDLE, 'B'. None
  // of these can occur inside escaped data.
  bool HeaderStart(size_t at) const {
    return raw.compare(at, 4,
                       "**\x18"
                       "B") == 0 ||
           raw.compare(at, 3,
                       "*\x18"
                       "A") == 0 ||
           raw.compare(at, 3,
                       "*\x18"
                       "C") == 0;
  }

  // Decodes the next thing on the line and answers it; false when more input
  // is needed.
  bool Decode() {
    if (in_frame_) return DecodeSubpacket();
    size_t at = at_;
    while (at + 4 <= raw.size() && !HeaderStart(at)) ++at;
    if (discarding_ && at > at_ && repeats_left_ > 0) {
      --repeats_left_;
      Send(HexHeader(kZRPOS, HeaderBytes(awaited_)));
    }
    at_ = at;
    if (at + 4 > raw.size()) return false;
    Header h;
    if (!ReadHeader(at, h)) return false;
    at_ = at;
    headers.push_back(h);
    if (h.type == kZFILE || h.type == kZDATA) {
      in_frame_ = true;
      frame_header_ = h;
      if (h.type == kZDATA) {
        if (discarding_ && ValueOf(h.bytes) == awaited_) discarding_ = false;
        if (discarding_) {
          in_frame_ = false;  // the rest of a frame we asked to repeat
        } else {
          frames.push_back({ValueOf(h.bytes), {}});
          file.resize(static_cast<size_t>(ValueOf(h.bytes)));
          acknowledged_ = acknowledged_before_ = ValueOf(h.bytes);
        }
      }
      return true;
    }
    Answer(h);
    return true;
  }

  bool DecodeSubpacket() {
    size_t at = at_;
    Subpacket s;
    bool good = false;
    if (!ReadSubpacket(at, frame_header_.kind == 'C', s, good)) return false;
    at_ = at;
    if (s.end == kZCRCE || s.end == kZCRCW) in_frame_ = false;
    if (frame_header_.type == kZFILE) {
      offer = s.data;
      in_frame_ = false;
      if (!first_offer_answers.empty()) {
        Send(first_offer_answers.front());
        first_offer_answers.erase(first_offer_answers.begin());
      } else {
        Send(answer_offer.empty() ? HexHeader(kZRPOS, HeaderBytes(start_position)) : answer_offer);
      }
      return true;
    }
    EXPECT_TRUE(good) << "subpacket CRC";
    DataFrame& frame = frames.back();
    frame.subpackets.push_back(s);
    file += s.data;
    most_unacknowledged = std::max(most_unacknowledged, End(frame) - acknowledged_before_);
    if (!after_first_subpacket.empty()) {
      Send(after_first_subpacket);
      after_first_subpacket.clear();
    }
    const size_t index = frames.size() - 1;
    if (index < zrpos_after.size() &&
        frame.subpackets.size() == static_cast<size_t>(zrpos_after[index])) {
      RequestFrom(frame);
    } else if ((s.end == kZCRCW && ack_zcrcw) || (s.end == kZCRCQ && ack_zcrcq)) {
      acknowledged_ = End(frame);
      Send(HexHeader(kZACK, HeaderBytes(acknowledged_)));
    }
    return true;
  }

  static int32_t End(const DataFrame& frame) {
    int32_t end = frame.position;
    for (const Subpacket& s : frame.subpackets) end += static_cast<int32_t>(s.data.size());
    return end;
  }

  // Asks for the data again from the end of what arrived whole.
  void RequestFrom(const DataFrame& frame) {
    awaited_ = End(frame);
    discarding_ = true;
    repeats_left_ = stale_repeats;
    in_frame_ = false;
    Send(HexHeader(kZRPOS, HeaderBytes(awaited_)));
  }

  void Answer(const Header& h) {
    switch (h.type) {
      case kZRQINIT:
        for (int i = 0; i < zrinits; ++i) Send(zrinit);
        break;
      case kZEOF:
        if (++eofs_ > 1 && !answers_repeated_eof) break;
        if (!first_eof_answers.empty()) {
          Send(first_eof_answers.front());
          first_eof_answers.erase(first_eof_answers.begin());
        } else {
          Send(Zrinit(kCANFDX | kCANOVIO | kCANFC32, 0));
        }
        break;
      case kZFIN:
        if (zfins_lost > 0) {
          --zfins_lost;
          break;
        }
        Send(HexHeader(kZFIN, {0, 0, 0, 0}));
        break;
      default:
        break;
    }
  }

  int fd_;
  bool busy_ = false;
  size_t at_ = 0;
  bool in_frame_ = false;
  Header frame_header_;
  bool discarding_ = false;
  int32_t awaited_ = 0;
  int repeats_left_ = 0;
  int32_t acknowledged_ = 0;
  int32_t acknowledged_before_ = 0;  // as the Step began
  int eofs_ = 0;
};

// The test clock, with the receiver answering during every wait.
class PeerClock : public platform::TestClock {
 public:
  PeerClock() : TestClock({1995, 3, 7}, {10, 0, 0, 0}) {}
  std::function<void()> on_wait;
  void Sleep(int ms, std::span<const int> wake_fds) override {
    if (on_wait) on_wait();
    TestClock::Sleep(ms, wake_fds);
  }
};

// A console front that records what was drawn and, while pacing, lets the
// receiver run each time the sender looks at the local keyboard (before every
// subpacket). The console asks its front at most every few milliseconds, so
// a paced look waits that long.
class PacingFront : public platform::ConsoleFront {
 public:
  std::function<void()> on_keys;
  bool pacing = false;
  std::vector<std::string> drawn_rows;

  void Draw(const platform::Screen& screen) override {
    for (int row = 1; row <= platform::kScreenRows; ++row)
      drawn_rows.push_back(screen.RowText(row));
  }
  void ReadKeys(platform::KeyQueue& /*keys*/) override {
    if (!pacing) return;
    if (on_keys) on_keys();
    std::this_thread::sleep_for(std::chrono::milliseconds(6));
  }
  int WakeFd() const override { return -1; }
  void Beep() override {}
  void Restore() override {}

  bool Showed(std::string_view text) const {
    for (const std::string& row : drawn_rows)
      if (row.find(text) != std::string::npos) return true;
    return false;
  }
};

// 1995-03-07 10:00:00 UTC, offered as octal 05727027240.
constexpr time_t kFileTime = 794570400;

class SenderTest : public ::testing::Test {
 protected:
  SenderTest() : peer_(line_.peer_fd()) {
    const char* tz = std::getenv("TZ");
    saved_tz_ = tz ? tz : "";
    had_tz_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
    auto front = std::make_unique<PacingFront>();
    front_ = front.get();
    console_ = std::make_unique<platform::Console>(std::move(front));
    ResetZmodemState();
    UseTransferServices(console_.get(), &clock_);
    line_.InstallAsInheritedLine();
    platform::ServePort(1, &platform::InheritedLine());
    clock_.on_wait = [this] { peer_.Step(); };
    front_->on_keys = [this] { peer_.Step(); };
    dir_.Enter();
  }

  ~SenderTest() override {
    UseTransferServices(nullptr, nullptr);
    ResetZmodemState();
    if (had_tz_) {
      setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  // A file of pseudo-random bytes (every value, ZDLE and XON among them).
  std::string MakeFile(const std::string& name, size_t size) {
    std::mt19937 random(static_cast<unsigned>(size));
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    dir_.WriteFile(name, bytes);
    utimbuf times{kFileTime, kFileTime};
    utime(name.c_str(), &times);
    return bytes;
  }

  SendResult Send(const std::string& name, int32_t speed = 9600) {
    SendResult result = ZmodemSendFile(name, true, 1, speed);
    peer_.Step();
    return result;
  }

  testing::TempDir dir_;
  testing::LinePair line_;
  PeerClock clock_;
  PacingFront* front_ = nullptr;
  std::unique_ptr<platform::Console> console_;
  ScriptedReceiver peer_;
  std::string saved_tz_;
  bool had_tz_ = false;
};

const std::string kCancelSequence = std::string(8, '\x18') + std::string(10, '\b');

std::vector<uint8_t> HeaderTypes(const std::vector<Header>& headers) {
  std::vector<uint8_t> types;
  for (const Header& h : headers) types.push_back(h.type);
  return types;
}

// --- The exchange ------------------------------------------------------------------

TEST_F(SenderTest, StartsOffersStreamsAndEnds) {
  const std::string data = MakeFile("REPORT.TXT", 1500);
  ASSERT_EQ(Send("REPORT.TXT"), SendResult::kSent);

  // The start string and ZRQINIT, then (after both ZRINITs) one ZFILE offer
  // with CRC-32: no option asked for (the receiver's own rule decides about
  // a file it holds), the subpacket the two texts and their NULs, no padding.
  const std::string start =
      "rz\r**\x18"
      "B00000000000000\r\n\x11";
  ASSERT_EQ(peer_.raw.substr(0, start.size()), start);
  std::string text = "report.txt"s + '\0' + "1500 05727027240";
  std::string offer = text + '\0';
  Escaper wire;
  wire.Raw(
      "*\x18"
      "C");
  const std::string header = "\x04\x00\x00\x00\x00"s;
  wire.Escaped(header + Crc32BytesOf(header));
  wire.Escaped(offer);
  wire.Raw("\x18k");
  wire.Escaped(Crc32BytesOf(offer + 'k'));
  wire.Raw("\x11");
  EXPECT_EQ(peer_.raw.substr(start.size(), wire.out.size()), wire.out);
  EXPECT_EQ(peer_.offer, offer);

  // The data, still with CRC-32, from the asked position (the XON after our ZRPOS
  // does not hold it up), ZEOF, ZFIN and "OO".
  EXPECT_EQ(HeaderTypes(peer_.headers),
            (std::vector<uint8_t>{kZRQINIT, kZFILE, kZDATA, kZEOF, kZFIN}));
  EXPECT_EQ(peer_.headers[2].kind, 'C');
  ASSERT_EQ(peer_.frames.size(), 1u);
  EXPECT_EQ(peer_.frames[0].Lengths(), (std::vector<int>{1024, 476}));
  // The first asks for a ZACK: the status window learns how far the
  // receiver has got from its answers.
  EXPECT_EQ(peer_.frames[0].subpackets[0].end, kZCRCQ);
  EXPECT_EQ(peer_.frames[0].subpackets[1].end, kZCRCE);
  EXPECT_EQ(peer_.file, data);
  EXPECT_EQ(ValueOf(peer_.headers[3].bytes), 1500);
  EXPECT_TRUE(peer_.EndedWithOO());
  EXPECT_EQ(peer_.raw.find("\x18\x18\x18\x18\x18"), std::string::npos) << "no cancel";
  EXPECT_LT(clock_.Milliseconds(), 10000) << "no time-out on the way";
}

TEST_F(SenderTest, DataStartsWhereTheReceiverAsks) {
  struct Case {
    size_t size;
    int32_t speed;
    int32_t start;
    std::vector<int> lengths;
    std::vector<uint8_t> ends;
  };
  // Until the receiver has confirmed anything every subpacket asks for its
  // ZACK, except one that ends the file, where the ZEOF asks.
  const Case cases[] = {
      {6000, 9600, 5000, {1000}, {kZCRCE}},
      {0, 9600, 0, {0}, {kZCRCE}},
      {1024, 2400, 0, {1024}, {kZCRCE}},  // a whole subpacket ends the file itself
      {600, 300, 0, {256, 256, 88}, {kZCRCQ, kZCRCQ, kZCRCE}},  // 256 bytes at 300 bps
      {300, 0, 0, {128, 128, 44}, {kZCRCQ, kZCRCQ, kZCRCE}},    // 128 below 300
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ScriptedReceiver peer(line_.peer_fd());
    peer.start_position = c.start;
    clock_.on_wait = [&peer] { peer.Step(); };
    const std::string data = MakeFile("a.bin", c.size);
    ASSERT_EQ(ZmodemSendFile("a.bin", true, 1, c.speed), SendResult::kSent);
    peer.Step();
    ASSERT_EQ(peer.frames.size(), 1u);
    EXPECT_EQ(peer.frames[0].position, c.start);
    EXPECT_EQ(peer.frames[0].Lengths(), c.lengths);
    std::vector<uint8_t> ends;
    for (const Subpacket& s : peer.frames[0].subpackets) ends.push_back(s.end);
    EXPECT_EQ(ends, c.ends);
    EXPECT_EQ(peer.file.substr(static_cast<size_t>(c.start)),
              data.substr(static_cast<size_t>(c.start)));
    ASSERT_GE(peer.headers.size(), 4u);
    EXPECT_EQ(peer.headers[3].type, kZEOF);
    EXPECT_EQ(ValueOf(peer.headers[3].bytes), static_cast<int32_t>(c.size));
    EXPECT_TRUE(peer.EndedWithOO());
  }
}

// --- The subpacket length ------------------------------------------------------------

std::vector<int> Repeat(int count, int length, std::vector<int> then = {}) {
  std::vector<int> lengths(static_cast<size_t>(count), length);
  lengths.insert(lengths.end(), then.begin(), then.end());
  return lengths;
}

TEST_F(SenderTest, BlockLengthAfterAFaultFitsTheRunBetweenFaultsAndGrowsBack) {
  // The receiver asks again (ZRPOS) once it has seen so many subpackets of
  // a frame; the sender notices after the next one. The length after a
  // fault is the one that costs least for the mean run between faults D
  // with CRC-32's 6 bytes a subpacket: sqrt(2 x 6 x D), in steps of 32.
  struct Case {
    std::vector<int> zrpos_after;   // per frame
    std::vector<int> frame_starts;  // the first length of each frame
    int stale_repeats = 0;
  };
  const Case cases[] = {
      // A run of 1 KiB: 110, so 96.
      {{1}, {1024, 96}},
      // The same when the receiver repeats its ZRPOS while the stale data
      // comes in: the repeats are not answered and are no fault.
      {{1}, {1024, 96}, 2},
      // Faults ever closer together: the mean run, a quarter of each new
      // one to three of the last mean, shrinks to where 32 is best, and
      // never below.
      {Repeat(12, 1), {1024, 96, 96, 64, 64, 64, 32, 32, 32, 32, 32, 32, 32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.zrpos_after.size() << " ZRPOS, repeats " << c.stale_repeats);
    ScriptedReceiver peer(line_.peer_fd());
    peer.zrpos_after = c.zrpos_after;
    peer.stale_repeats = c.stale_repeats;
    clock_.on_wait = [&peer] { peer.Step(); };
    front_->on_keys = [&peer] { peer.Step(); };
    front_->pacing = true;
    const std::string data = MakeFile("a.bin", 8 * 1024);
    ASSERT_EQ(ZmodemSendFile("a.bin", true, 1, 9600), SendResult::kSent);
    front_->pacing = false;
    peer.Step();
    ASSERT_EQ(peer.frames.size(), c.frame_starts.size()) << "no data is sent twice";
    std::vector<int> starts;
    for (const DataFrame& frame : peer.frames) starts.push_back(frame.Lengths().front());
    EXPECT_EQ(starts, c.frame_starts);
    // The last frame runs on without a fault: its length grows back with
    // the run, to 256 once it is past 5 KiB.
    const std::vector<int> last = peer.frames.back().Lengths();
    EXPECT_TRUE(std::is_sorted(last.begin(), last.end() - 1)) << "only the file's end is shorter";
    EXPECT_GE(*std::max_element(last.begin(), last.end()), 256);
    EXPECT_EQ(peer.file, data);
    EXPECT_TRUE(peer.EndedWithOO());
    for (const Header& h : peer.headers) {
      if (h.type == kZDATA) {
        EXPECT_EQ(h.kind, 'C') << "CRC-32 after every ZRPOS too";
      }
    }
  }
}

TEST_F(SenderTest, SilenceAfterZeofSendsTheDataAgainFromARequestLetPass) {
  // The repeats of a ZRPOS are let pass; had the last one been the
  // receiver's own (what we sent again hit too), it ignores our ZEOF and
  // waits for that data. Silence after ZEOF sends it again from there.
  ScriptedReceiver peer(line_.peer_fd());
  peer.zrpos_after = {1};
  peer.stale_repeats = 2;
  peer.first_eof_answers = {""};  // silent
  clock_.on_wait = [&peer] { peer.Step(); };
  front_->on_keys = [&peer] { peer.Step(); };
  front_->pacing = true;
  const std::string data = MakeFile("s.bin", 8 * 1024);
  const int64_t start = clock_.Milliseconds();
  ASSERT_EQ(ZmodemSendFile("s.bin", true, 1, 9600), SendResult::kSent);
  front_->pacing = false;
  peer.Step();
  ASSERT_EQ(peer.frames.size(), 3u);
  EXPECT_EQ(peer.frames[1].position, 1024);
  EXPECT_EQ(peer.frames[2].position, 1024) << "again from the request let pass";
  EXPECT_EQ(peer.file, data);
  EXPECT_TRUE(peer.EndedWithOO());
  EXPECT_LT(clock_.Milliseconds() - start, 8000) << "recovered only by a time-out";
}

std::string Ends(const DataFrame& frame) {
  std::string ends;
  for (const Subpacket& s : frame.subpackets) ends += static_cast<char>(s.end);
  return ends;
}

TEST_F(SenderTest, ReceiverBufferIsAWindowMovedOnByItsAcknowledgements) {
  // An 8 KiB buffer at 9600 bps (1 KiB subpackets): a ZCRCQ every 2 KiB, and
  // the data streams in one frame as the ZACKs come, never more than the
  // buffer beyond the last one. The ZACKs of the last ones come after the
  // ZEOF, ahead of its answer.
  peer_.zrinit = Zrinit(kCANFDX | kCANOVIO, 8192);
  const std::string data = MakeFile("b.bin", 40000);
  ASSERT_EQ(Send("b.bin"), SendResult::kSent);
  ASSERT_EQ(peer_.frames.size(), 1u) << "stopped for an answer";
  const std::string ends = Ends(peer_.frames[0]);
  EXPECT_EQ(ends.substr(0, 8), "ijijijij");
  EXPECT_EQ(ends.find('k'), std::string::npos);
  EXPECT_EQ(ends.back(), static_cast<char>(kZCRCE));
  EXPECT_GT(peer_.most_unacknowledged, 4096);
  EXPECT_LE(peer_.most_unacknowledged, 8192);
  EXPECT_EQ(peer_.file, data);
  EXPECT_TRUE(peer_.EndedWithOO());
}

// A file of whole subpackets ends with the last of them, not with an empty
// ZCRCE after it (zmodem2 fails on that behind a slow line), however the
// window would have ended that subpacket: here the ZCRCQ that fills it.
TEST_F(SenderTest, AFileOfWholeSubpacketsEndsWithItsLastOne) {
  peer_.zrinit = Zrinit(kCANFDX | kCANOVIO, 8192);
  const std::string data = MakeFile("e.bin", 8192);
  ASSERT_EQ(Send("e.bin"), SendResult::kSent);
  ASSERT_EQ(peer_.frames.size(), 1u);
  EXPECT_EQ(peer_.frames[0].Lengths(), std::vector<int>(8, 1024));
  EXPECT_EQ(Ends(peer_.frames[0]), "ijijijih");
  EXPECT_EQ(peer_.file, data);
  EXPECT_TRUE(peer_.EndedWithOO());
}

// A receiver that takes a stream is asked for a ZACK (ZCRCQ) so that the
// status window learns how far it has got. Until it has confirmed anything:
// at the first subpacket, then at distances that double (1, 2, 4 ... 32
// KiB), as when all of the file goes into a socket before the first ZACK is
// back; never at the file's end, where the ZEOF asks.
TEST_F(SenderTest, StreamingReceiverIsAskedAtDistancesThatDoubleUntilItConfirms) {
  MakeFile("d.bin", 40 * 1024);
  ASSERT_EQ(Send("d.bin"), SendResult::kSent);
  ASSERT_EQ(peer_.frames.size(), 1u);
  std::string expected(40, static_cast<char>(kZCRCG));
  for (int ask : {0, 1, 3, 7, 15, 31}) expected[static_cast<size_t>(ask)] = static_cast<char>(kZCRCQ);
  expected.back() = static_cast<char>(kZCRCE);  // the whole subpacket at the end ends the frame
  EXPECT_EQ(Ends(peer_.frames[0]), expected);
}

TEST_F(SenderTest, ReceiverThatLeavesZcrcqUnansweredIsSentZcrcwAndWaitedFor) {
  // A full window without an answer ends the frame with an empty ZCRCW;
  // from then on every buffer's worth ends with ZCRCW and a new header.
  peer_.zrinit = Zrinit(kCANFDX | kCANOVIO, 2048);
  peer_.ack_zcrcq = false;
  const std::string data = MakeFile("w.bin", 7000);
  ASSERT_EQ(Send("w.bin"), SendResult::kSent);
  ASSERT_EQ(peer_.frames.size(), 4u);
  const int32_t starts[] = {0, 2048, 4096, 6144};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(peer_.frames[i].position, starts[i]);
  EXPECT_EQ(peer_.frames[0].Lengths(), (std::vector<int>{1024, 1024, 0}));
  EXPECT_EQ(Ends(peer_.frames[0]), "jjk");
  EXPECT_EQ(Ends(peer_.frames[1]), "ik");
  EXPECT_EQ(Ends(peer_.frames[2]), "ik");
  EXPECT_EQ(peer_.frames[3].Lengths(), (std::vector<int>{856}));
  EXPECT_LE(peer_.most_unacknowledged, 2048);
  EXPECT_EQ(peer_.file, data);
  EXPECT_TRUE(peer_.EndedWithOO());
}

// From the ZDATA header to the ZEOF header every control byte (bit 6 and
// bit 5 clear) is a ZDLE.
void ExpectNoRawControlByteInTheData(const std::string& raw) {
  const size_t from = raw.find(
      "*\x18"
      "A\x18"
      "J");  // ZDATA, its type escaped
  const size_t to = raw.find(
      "*\x18"
      "A\x18"
      "K");  // ZEOF
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  for (size_t i = from; i < to; ++i) {
    const auto b = static_cast<uint8_t>(raw[i]);
    if ((b & 0x60) == 0) {
      ASSERT_EQ(b, kZDLE) << "at " << i - from;
    }
  }
}

TEST_F(SenderTest, ReceiverAskingForEscapedControlsGetsNoRawControlByte) {
  peer_.zrinit = Zrinit(kCANFDX | kCANOVIO | kESCCTL, 0);
  const std::string data = MakeFile("e.bin", 3000);
  ASSERT_EQ(Send("e.bin"), SendResult::kSent);
  EXPECT_EQ(peer_.file, data);
  ExpectNoRawControlByteInTheData(peer_.raw);
}

// On a link that drops control bytes (the door's ESCCTL) every receiver gets
// them escaped, whatever its ZRINIT asked.
TEST_F(SenderTest, WithControlsEscapedAReceiverThatDidNotAskGetsNoRawControlByte) {
  TransferEscapeControls(true);
  peer_.zrinit = Zrinit(kCANFDX | kCANOVIO, 0);
  const std::string data = MakeFile("e.bin", 3000);
  ASSERT_EQ(Send("e.bin"), SendResult::kSent);
  EXPECT_EQ(peer_.file, data);
  ExpectNoRawControlByteInTheData(peer_.raw);
}

TEST_F(SenderTest, AnswersQueuedBehindTheZackForTheEndAreReadInTurn) {
  // After ZEOF a receiver's ZACK for the end and its ZRINIT arrive in one
  // read (zmodem2 writes both; a receiver with a buffer acknowledges the
  // last ZCRCQ as the ZEOF comes in). The ZACK is passed over, not answered
  // with another ZEOF, and the ZRINIT behind it ends the file: a receiver
  // that answers no second ZEOF is not left waiting.
  struct Case {
    const char* name;
    uint16_t buffer;
    size_t size;
    std::vector<std::string> eof_answers;
  };
  const Case cases[] = {
      {"no buffer: a ZACK for the end and the ZRINIT together",
       0,
       3000,
       {HexHeader(kZACK, HeaderBytes(3000)) + Zrinit(kCANFDX | kCANOVIO | kCANFC32, 0)}},
      {"an 8 KiB buffer: its ZACKs up to the end ahead of the ZRINIT", 8192, 6144, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReceiver peer(line_.peer_fd());
    peer.zrinit = Zrinit(kCANFDX | kCANOVIO | kCANFC32, c.buffer);
    peer.first_eof_answers = c.eof_answers;
    peer.answers_repeated_eof = false;
    clock_.on_wait = [&peer] { peer.Step(); };
    const std::string data = MakeFile("q.bin", c.size);
    const int64_t start = clock_.Milliseconds();
    ASSERT_EQ(ZmodemSendFile("q.bin", true, 1, 9600), SendResult::kSent);
    peer.Step();
    EXPECT_EQ(HeaderTypes(peer.headers),
              (std::vector<uint8_t>{kZRQINIT, kZFILE, kZDATA, kZEOF, kZFIN}));
    EXPECT_EQ(peer.file, data);
    EXPECT_TRUE(peer.EndedWithOO());
    EXPECT_LT(clock_.Milliseconds() - start, 3000);
  }
}

TEST_F(SenderTest, ZeofGoesOnceWhileWhatWasSentIsStillOnItsWay) {
  // A slow line behind large buffers: the data and the ZEOF wait in the
  // kernel for 10 s before the receiver reads them. The silence meanwhile is
  // no lost answer; the one ZEOF is answered once it arrives.
  int64_t deaf_until = -1;
  clock_.on_wait = [&] {
    if (deaf_until < 0 && !peer_.offer.empty()) deaf_until = clock_.Milliseconds() + 10000;
    if (deaf_until < 0 || clock_.Milliseconds() >= deaf_until) peer_.Step();
  };
  const std::string data = MakeFile("slow.bin", 3000);
  ASSERT_EQ(Send("slow.bin"), SendResult::kSent);
  EXPECT_EQ(HeaderTypes(peer_.headers),
            (std::vector<uint8_t>{kZRQINIT, kZFILE, kZDATA, kZEOF, kZFIN}));
  EXPECT_EQ(peer_.file, data);
  EXPECT_TRUE(peer_.EndedWithOO());
}

TEST_F(SenderTest, AReceiverSilentAfterZeofIsGivenUpAtTheMinuteOrTheCallersTime) {
  // At 300 bps a wait for the receiver's answer lasts 204.8 s, and after its
  // repeats of ZEOF the sender waits several times that long; the minute
  // without progress, or the caller's time if it runs out first, ends the
  // transfer all the same, with the cancel sequence.
  struct Case {
    const char* name;
    int64_t time_left_ms;  // the caller's; 0: more than enough
    int64_t ends_after_ms;
  };
  const Case cases[] = {{"a minute without progress", 0, 60'000},
                        {"the caller's time", 20'000, 20'000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReceiver peer(line_.peer_fd());
    peer.first_eof_answers = {""};
    peer.answers_repeated_eof = false;
    clock_.on_wait = [&peer] { peer.Step(); };
    MakeFile("mute.bin", 3000);
    const int64_t start = clock_.Milliseconds();
    if (c.time_left_ms > 0) TransferEndsBy(start + c.time_left_ms);
    EXPECT_EQ(ZmodemSendFile("mute.bin", true, 1, 300), SendResult::kFailed);
    peer.Step();
    EXPECT_GE(clock_.Milliseconds() - start, c.ends_after_ms);
    EXPECT_LT(clock_.Milliseconds() - start, c.ends_after_ms + 2'000);
    EXPECT_NE(peer.raw.find(kCancelSequence), std::string::npos);
    EXPECT_FALSE(peer.Sees(kZFIN));
    TransferEndsBy(INT64_MAX);
  }
}

// --- Answers to the offer -------------------------------------------------------------

TEST_F(SenderTest, AZfinLostOnTheLineGoesAgainAfterTwoSecondsOfQuiet) {
  // The receiver, which never saw it, waits for its own time-out (rz: 10 s)
  // before it speaks again.
  peer_.zfins_lost = 1;
  MakeFile("f.bin", 2000);
  const int64_t start = clock_.Milliseconds();
  ASSERT_EQ(Send("f.bin"), SendResult::kSent);
  std::vector<uint8_t> types = HeaderTypes(peer_.headers);
  EXPECT_EQ(std::count(types.begin(), types.end(), kZFIN), 2);
  EXPECT_TRUE(peer_.EndedWithOO());
  EXPECT_LT(clock_.Milliseconds() - start, 5000) << "recovered only by a time-out";
}

TEST_F(SenderTest, SkippedFileEndsTheSessionWithZfin) {
  peer_.answer_offer = HexHeader(kZSKIP, {0, 0, 0, 0});
  MakeFile("c.bin", 3000);
  EXPECT_EQ(Send("c.bin"), SendResult::kSkipped);
  EXPECT_TRUE(peer_.frames.empty());
  EXPECT_EQ(HeaderTypes(peer_.headers), (std::vector<uint8_t>{kZRQINIT, kZFILE, kZFIN}));
  EXPECT_TRUE(peer_.EndedWithOO());
  EXPECT_EQ(peer_.raw.find("\x18\x18\x18\x18\x18"), std::string::npos) << "no cancel";
}

TEST_F(SenderTest, ABatchOffersItsNextFileAtOnceAfterAFileOrASkip) {
  // The session stays open after a file that is not the last, sent,
  // skipped or missing: the next offer follows without a new ZRQINIT
  // (zmodem.js takes none in a session), with the checks of the first
  // ZRINIT, and only the last file ends the session, sent or not.
  const std::string zskip = HexHeader(kZSKIP, {0, 0, 0, 0});
  struct Sent {
    const char* name;
    SendResult result;
  };
  struct Case {
    const char* name;
    std::vector<std::string> offer_answers;
    std::vector<Sent> files;  // the last one ends the batch
    std::vector<uint8_t> headers;
  };
  const Case cases[] = {
      {"the first sent",
       {},
       {{"one.bin", SendResult::kSent}, {"two.bin", SendResult::kSent}},
       {kZRQINIT, kZFILE, kZDATA, kZEOF, kZFILE, kZDATA, kZEOF, kZFIN}},
      {"the first skipped",
       {zskip},
       {{"one.bin", SendResult::kSkipped}, {"two.bin", SendResult::kSent}},
       {kZRQINIT, kZFILE, kZFILE, kZDATA, kZEOF, kZFIN}},
      {"one missing between",
       {},
       {{"one.bin", SendResult::kSent},
        {"gone.bin", SendResult::kNotStarted},
        {"two.bin", SendResult::kSent}},
       {kZRQINIT, kZFILE, kZDATA, kZEOF, kZFILE, kZDATA, kZEOF, kZFIN}},
      {"the last one missing",
       {},
       {{"one.bin", SendResult::kSent}, {"gone.bin", SendResult::kNotStarted}},
       {kZRQINIT, kZFILE, kZDATA, kZEOF, kZFIN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReceiver peer(line_.peer_fd());
    peer.first_offer_answers = c.offer_answers;
    clock_.on_wait = [&peer] { peer.Step(); };
    std::string last_sent = MakeFile("one.bin", 2000);
    if (c.files.back().result == SendResult::kSent) last_sent = MakeFile("two.bin", 3000);
    for (size_t i = 0; i < c.files.size(); ++i) {
      const bool last = i + 1 == c.files.size();
      EXPECT_EQ(ZmodemSendFile(c.files[i].name, last, 1, 9600), c.files[i].result)
          << c.files[i].name;
    }
    peer.Step();
    EXPECT_EQ(HeaderTypes(peer.headers), c.headers);
    EXPECT_EQ(peer.raw.find("rz\r", 1), std::string::npos) << "one start string";
    for (const Header& h : peer.headers) EXPECT_EQ(h.kind == 'C', h.type != kZRQINIT) << "CRC-32";
    EXPECT_EQ(peer.file, last_sent);
    EXPECT_TRUE(peer.EndedWithOO());
    EXPECT_EQ(peer.raw.find("\x18\x18\x18\x18\x18"), std::string::npos) << "no cancel";
  }
}

TEST_F(SenderTest, ZcrcIsAnsweredWithTheFileCrcAndAnotherOffer) {
  const std::string data = MakeFile("d.bin", 2500);
  peer_.answer_offer = HexHeader(kZCRC, {0, 0, 0, 0});
  // The second offer is answered with ZRPOS.
  int offers = 0;
  clock_.on_wait = [&] {
    peer_.Step();
    if (!peer_.offer.empty() && offers == 0) {
      offers = 1;
      peer_.answer_offer.clear();
    }
  };
  ASSERT_EQ(Send("d.bin"), SendResult::kSent);
  std::vector<uint8_t> types = HeaderTypes(peer_.headers);
  ASSERT_GE(types.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(types.begin(), types.begin() + 4),
            (std::vector<uint8_t>{kZRQINIT, kZFILE, kZCRC, kZFILE}));
  uint32_t crc = kCrc32Initial;
  for (char c : data) crc = Crc32Update(static_cast<uint8_t>(c), crc);
  EXPECT_EQ(static_cast<uint32_t>(ValueOf(peer_.headers[2].bytes)), crc) << "not complemented";
  EXPECT_EQ(peer_.file, data);
}

// --- Damaged answers ----------------------------------------------------------------------

// A header with one byte lost on the line.
std::string Dropped(std::string header, size_t at) { return header.erase(at, 1); }

TEST_F(SenderTest, DamagedAnswerIsAnsweredPromptly) {
  // A header whose ZDLE or kind byte is lost reads as line noise; the
  // receiver, its answer sent, waits for us. The sender asks again its own
  // way within about a second instead of sitting out the 10 s time-out:
  // the offer again, a new data header, or ZEOF again. A receiver that
  // greets again (after rz's usual second ZRINIT) did not get the offer.
  const std::string zrpos = HexHeader(kZRPOS, HeaderBytes(0));
  const std::string zrinit = Zrinit(kCANFDX | kCANOVIO | kCANFC32, 0);
  const std::string zrpos_back = HexHeader(kZRPOS, HeaderBytes(1000));
  struct Case {
    const char* name;
    std::vector<std::string> offer_answers;
    std::vector<std::string> eof_answers;
    std::vector<uint8_t> headers;
  };
  const Case cases[] = {
      {"offer answer without its kind",
       {Dropped(zrpos, 3)},
       {},
       {kZRQINIT, kZFILE, kZFILE, kZDATA, kZEOF, kZFIN}},
      {"offer answer without its ZDLE",
       {Dropped(zrpos, 2)},
       {},
       {kZRQINIT, kZFILE, kZFILE, kZDATA, kZEOF, kZFIN}},
      {"the receiver greets again: the offer was lost",
       {zrinit},
       {},
       {kZRQINIT, kZFILE, kZFILE, kZDATA, kZEOF, kZFIN}},
      {"noise after the answer (its XON hit)",
       {zrpos.substr(0, zrpos.size() - 1) + '\x15'},
       {},
       {kZRQINIT, kZFILE, kZDATA, kZEOF, kZFIN}},
      {"a damaged second answer waits at the data phase",
       {zrpos + Dropped(zrpos, 3)},
       {},
       {kZRQINIT, kZFILE, kZDATA, kZEOF, kZFIN}},
      {"ZEOF answer without its kind",
       {},
       {Dropped(zrinit, 3)},
       {kZRQINIT, kZFILE, kZDATA, kZEOF, kZEOF, kZFIN}},
      {"ZEOF damaged on the way: the receiver is silent",
       {},
       {""},
       {kZRQINIT, kZFILE, kZDATA, kZEOF, kZEOF, kZFIN}},
      // The receiver, still waiting for data, ignores a ZEOF sent again.
      {"ZRPOS to ZEOF hit by a lost digit, a whole copy after it",
       {},
       {Dropped(zrpos_back, 6) + zrpos_back},
       {kZRQINIT, kZFILE, kZDATA, kZEOF, kZDATA, kZEOF, kZFIN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReceiver peer(line_.peer_fd());
    peer.first_offer_answers = c.offer_answers;
    peer.first_eof_answers = c.eof_answers;
    clock_.on_wait = [&peer] { peer.Step(); };
    const std::string data = MakeFile("n.bin", 3000);
    const int64_t start = clock_.Milliseconds();
    ASSERT_EQ(ZmodemSendFile("n.bin", true, 1, 9600), SendResult::kSent);
    peer.Step();
    EXPECT_EQ(HeaderTypes(peer.headers), c.headers);
    EXPECT_EQ(peer.file, data);
    EXPECT_TRUE(peer.EndedWithOO());
    EXPECT_LT(clock_.Milliseconds() - start, 8000) << "recovered only by a time-out";
  }
}

// A request of the receiver's lost on the way near the end of the file: it
// waits for that data and ignores every ZEOF. After the quick repeats the
// data goes again from where the receiver certainly is (here the frame's
// start), which a receiver holding more answers with its own position.
TEST_F(SenderTest, ReceiverSilentAfterEveryZeofIsSentTheDataAgain) {
  peer_.first_eof_answers = {"", "", "", ""};
  const std::string data = MakeFile("q.bin", 3000);
  const int64_t start = clock_.Milliseconds();
  ASSERT_EQ(Send("q.bin"), SendResult::kSent);
  ASSERT_EQ(peer_.frames.size(), 2u);
  EXPECT_EQ(peer_.frames[1].position, 0);
  EXPECT_EQ(peer_.file, data);
  EXPECT_TRUE(peer_.EndedWithOO());
  EXPECT_LT(clock_.Milliseconds() - start, 10000) << "waited out the time-outs";
}

// --- Failures ----------------------------------------------------------------------------

TEST_F(SenderTest, ReceiversCansInTheMiddleOfTheDataEndTheTransfer) {
  peer_.after_first_subpacket = std::string(10, '\x18') + std::string(10, '\b');
  front_->pacing = true;  // the receiver speaks between subpackets
  MakeFile("f.bin", 8 * 1024);
  EXPECT_EQ(Send("f.bin"), SendResult::kFailed);
  front_->pacing = false;
  EXPECT_FALSE(peer_.Sees(kZEOF));
  EXPECT_LT(peer_.file.size(), 8u * 1024);
  EXPECT_NE(peer_.raw.find(kCancelSequence), std::string::npos);
  EXPECT_LT(clock_.Milliseconds(), 5000);
}

TEST_F(SenderTest, NoLinkServesThePort) {
  EXPECT_EQ(ZmodemSendFile("x.bin", true, 3, 9600), SendResult::kNotStarted);
  EXPECT_TRUE(front_->Showed("Unable to open port"));
  EXPECT_GE(clock_.slept_ms(), 2000);
  EXPECT_EQ(console_->screen().RowText(10).find("Unable"), std::string::npos) << "restored";
}

TEST_F(SenderTest, MissingFileEndsTheSessionWithZfin) {
  EXPECT_EQ(Send("missing.bin"), SendResult::kNotStarted);
  EXPECT_TRUE(front_->Showed("Unable to find/open file"));
  EXPECT_EQ(HeaderTypes(peer_.headers), (std::vector<uint8_t>{kZFIN}));
  EXPECT_TRUE(peer_.EndedWithOO());
}

TEST_F(SenderTest, ReadOnlyFileIsSent) {
  const std::string data = MakeFile("ro.bin", 100);
  chmod("ro.bin", 0444);
  ASSERT_EQ(Send("ro.bin"), SendResult::kSent);
  EXPECT_EQ(peer_.file, data);
}

}  // namespace
}  // namespace kiv::zmodem
