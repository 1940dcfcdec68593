#include "zmodem/receiver.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/line.h"
#include "tests/support/test_support.h"
#include "tests/zmodem/peer_wire.h"
#include "zmodem/transfer_services.h"
#include "zmodem/zmodem_state.h"

namespace kiv::zmodem {
namespace {

using namespace std::string_literals;

// --- What a sender puts on the line ---------------------------------------------

using namespace peer_wire;

// ZDLE, DLE, XON and XOFF, with or without bit 7, go escaped.
std::string Escape(std::string_view raw) {
  return EscapeWhere(raw, [](uint8_t b, uint8_t) { return IsZdleOrFlowControl(b); });
}

std::string HexHeader(uint8_t type, int32_t value) {
  return HexHeaderBody(type, HeaderBytes(value)) + "\r\n\x11";
}

struct Sender {
  bool crc32 = true;  // binary headers (and so the subpackets after them) with CRC-32

  std::string Header(uint8_t type, int32_t value, uint8_t flags = 0) const {
    std::string covered = Covered(type, value);
    if (flags != 0) covered[4] = static_cast<char>(flags);  // ZF0
    return (crc32 ? "*\030C" : "*\030A") + Escape(covered + CheckBytes(covered));
  }
  std::string Subpacket(std::string_view data, uint8_t end) const {
    std::string covered = std::string(data) + static_cast<char>(end);
    return Escape(data) + "\x18"s + static_cast<char>(end) + Escape(CheckBytes(covered));
  }
  // The CRC-32 or CRC-16 bytes sent after covered.
  std::string CheckBytes(std::string_view covered) const {
    return crc32 ? Crc32BytesOf(covered) : Crc16BytesOf(covered);
  }
  // ZFILE with its offer subpacket.
  std::string Offer(const std::string& info, uint8_t zf0 = 0) const {
    return Header(kZFILE, 0, zf0) + Subpacket(info, kZCRCW);
  }
  // ZDATA at from, the data in subpackets of chunk bytes (ZCRCG, the last
  // ZCRCE), then ZEOF.
  std::string Data(std::string_view data, int32_t from, size_t chunk = 1024) const {
    std::string out = Header(kZDATA, from);
    for (size_t at = 0; at < data.size() || at == 0; at += chunk) {
      bool last = at + chunk >= data.size();
      out += Subpacket(data.substr(at, chunk), last ? kZCRCE : kZCRCG);
      if (data.empty()) break;
    }
    return out + Header(kZEOF, from + static_cast<int32_t>(data.size()));
  }
};

std::string OfferInfo(const std::string& name, size_t size, const std::string& date = "") {
  return name + '\0' + std::to_string(size) + (date.empty() ? "" : " " + date + " 100644") + '\0';
}

// Every byte value, runs of ZDLE, XON, XOFF, 0x7F and 0xFF.
std::string Payload(size_t size) {
  std::string s;
  uint32_t x = 12345;
  while (s.size() < size) {
    x = x * 1103515245 + 12345;
    s += static_cast<char>(s.size() % 512 < 256 ? s.size() % 256 : x >> 16);
  }
  return s;
}

// What the caller is to be told of the last upload: (what, name, stored as).
using Noted = std::tuple<UploadStop, std::string, std::string>;
std::vector<Noted> Notes() {
  std::vector<Noted> notes;
  for (const UploadNote& n : UploadNotes()) notes.emplace_back(n.what, n.name, n.stored_as);
  return notes;
}

// --- The scripted sender ----------------------------------------------------------

struct Heard {
  uint8_t type;
  int32_t value;
};

// The test clock, and the sender at the other end of the line. The receiver
// sleeps only when it waits for the line; each sleep lets the sender read what
// the receiver sent and answer the next header its script waits for.
class ScriptedSender : public platform::Clock {
 public:
  using Answer = std::function<std::string(const Heard&)>;

  explicit ScriptedSender(int fd) : fd_(fd), clock_({1995, 3, 7}, {10, 0, 0, 0}) {}

  void On(uint8_t type, std::string bytes) {
    steps_.push_back({type, [bytes](const Heard&) { return bytes; }});
  }
  void On(uint8_t type, Answer answer) { steps_.push_back({type, std::move(answer)}); }
  void Send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT),
              static_cast<ssize_t>(bytes.size()));
  }
  // Sends bytes once the clock has run ms on from now: a stream that pauses.
  void Later(int64_t ms, std::string bytes) {
    later_.push_back({Milliseconds() + ms, std::move(bytes)});
  }
  // Called at each sleep (the status window is on the screen then).
  std::function<void()> on_sleep;

  platform::TimeOfDay Now() override { return clock_.Now(); }
  platform::CalendarDate Today() override { return clock_.Today(); }
  int64_t Milliseconds() override { return clock_.Milliseconds(); }
  void Sleep(int ms, std::span<const int> = {}) override {
    clock_.Sleep(ms);
    Listen();
    SendDue();
    if (on_sleep) on_sleep();
  }

  // Everything the receiver sent, and the headers in it with the clock's
  // count when each was heard.
  const std::string& wire() const { return wire_; }
  const std::vector<Heard>& headers() const { return headers_; }
  const std::vector<int64_t>& heard_at() const { return heard_at_; }
  std::vector<uint8_t> Types() const {
    std::vector<uint8_t> types;
    for (const Heard& h : headers_) types.push_back(h.type);
    return types;
  }
  size_t steps_left() const { return steps_.size() - next_step_; }

  void Listen() {
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
      wire_.append(buffer, static_cast<size_t>(n));
    }
    // Hex headers: "**", ZDLE, 'B', then type, four bytes and CRC as 14 digits.
    for (size_t at; (at = wire_.find("**\x18" "B", parsed_)) != std::string::npos &&
                    at + 18 <= wire_.size();) {
      std::string digits = wire_.substr(at + 4, 14);
      auto byte = [&](int i) { return static_cast<uint8_t>(std::stoi(digits.substr(i * 2, 2), nullptr, 16)); };
      Heard h{byte(0), static_cast<int32_t>(byte(1) | byte(2) << 8 | byte(3) << 16 |
                                            static_cast<uint32_t>(byte(4)) << 24)};
      headers_.push_back(h);
      heard_at_.push_back(Milliseconds());
      parsed_ = at + 18;
      if (next_step_ < steps_.size() && steps_[next_step_].type == h.type) {
        Send(steps_[next_step_++].answer(h));
      }
    }
  }

 private:
  struct Step {
    uint8_t type;
    Answer answer;
  };
  struct Due {
    int64_t at;
    std::string bytes;
  };
  void SendDue() {
    for (auto it = later_.begin(); it != later_.end();) {
      if (it->at > Milliseconds()) {
        ++it;
        continue;
      }
      Send(it->bytes);
      it = later_.erase(it);
    }
  }
  int fd_;
  platform::TestClock clock_;
  std::vector<Step> steps_;
  size_t next_step_ = 0;
  std::string wire_;
  size_t parsed_ = 0;
  std::vector<Heard> headers_;
  std::vector<int64_t> heard_at_;
  std::vector<Due> later_;
};

class ReceiverTest : public ::testing::Test {
 protected:
  ReceiverTest() : sender_(line_.peer_fd()) {
    ResetZmodemState();
    UseTransferServices(&console_, &sender_);
    line_.InstallAsInheritedLine();
    platform::ServePort(1, &platform::InheritedLine());
  }
  ~ReceiverTest() override {
    UseTransferServices(nullptr, nullptr);
    ResetZmodemState();
  }

  bool Receive() {
    bool done = ZmodemReceiveFiles(dir_.path(), 1, 115200);
    sender_.Listen();  // what the port's close wrote out
    return done;
  }

  // The usual end of a batch: ZFIN for the next ZRINIT, "OO" for our ZFIN.
  void Finish() {
    sender_.On(kZRINIT, HexHeader(kZFIN, 0));
    sender_.On(kZFIN, "OO"s);
  }

  std::time_t ModificationTime(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(stat((dir_ / name).c_str(), &st), 0) << name;
    return st.st_mtime;
  }

  testing::TempDir dir_;
  testing::LinePair line_;
  platform::Console console_;
  ScriptedSender sender_;
  Sender zm_;
};

using kiv::testing::LocalTime;

// --- Tests -------------------------------------------------------------------------

TEST_F(ReceiverTest, AnnouncesItselfWithZrinitByteForByte) {
  sender_.On(kZRINIT, HexHeader(kZFIN, 0));
  sender_.On(kZFIN, "OO"s);
  EXPECT_TRUE(Receive());
  // Buffer length 0 and CANFDX | CANOVIO | CANBRK | CANFC32.
  EXPECT_EQ(sender_.wire().substr(0, 21), "**\x18" "B0100000027fed4\r\n\x11");
  EXPECT_EQ(sender_.wire().substr(0, 21), HexHeader(kZRINIT, 0x27000000));
  // A sender with nothing to send has its ZFIN answered.
  EXPECT_EQ(sender_.Types(), (std::vector<uint8_t>{kZRINIT, kZFIN}));
  EXPECT_EQ(sender_.steps_left(), 0u);
}

// The sender's closing "OO" ends the exchange: what the caller types after
// it (the next command, sent as soon as their program has ended) is the
// door's to read, not the transfer's to drop.
TEST_F(ReceiverTest, WhatTheCallerTypesAfterTheClosingOoIsLeftForTheDoor) {
  sender_.On(kZRINIT, HexHeader(kZFIN, 0));
  sender_.On(kZFIN, "OOdir\r"s);
  EXPECT_TRUE(Receive());
  platform::Line& line = platform::InheritedLine();
  line.Refresh();
  std::string left;
  for (int byte; (byte = line.ReadByte()) >= 0;) left += static_cast<char>(byte);
  EXPECT_EQ(left, "dir\r");
}

// The sender's answer to our ZFIN decides how the closing wait ends: "OO"
// at once; nothing (sz may flush its "OO" away as it ends) once the line has
// been quiet for the settle time, with one ZFIN only; the caller typing (the
// sender gone) at once, the keys left for the door; its ZFIN again (ours was
// lost) with our ZFIN again.
TEST_F(ReceiverTest, TheClosingWaitEndsWithTheSendersAnswerOrItsSilence) {
  struct Case {
    const char* what;
    std::vector<std::string> answers;  // to each of our ZFINs
    size_t zfins;
    std::string left;  // for the door
  };
  const Case cases[] = {
      {"OO", {"OO"}, 1, ""},
      {"nothing", {""}, 1, ""},
      {"the caller typing", {"dir\r"}, 1, "dir\r"},
      {"its ZFIN again, then OO", {HexHeader(kZFIN, 0), "OOdir\r"}, 2, "dir\r"},
      {"one O, then nothing", {"O"}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedSender sender(line_.peer_fd());
    UseTransferServices(&console_, &sender);
    sender.On(kZRINIT, HexHeader(kZFIN, 0));
    for (const std::string& answer : c.answers) sender.On(kZFIN, answer);
    EXPECT_TRUE(ZmodemReceiveFiles(dir_.path(), 1, 115200));
    sender.Listen();
    const std::vector<uint8_t> types = sender.Types();
    EXPECT_EQ(static_cast<size_t>(std::count(types.begin(), types.end(), kZFIN)), c.zfins);
    // From our last ZFIN to the end: twice the time the sender took to
    // answer our ZRINIT (one 100 ms turn of the test clock) at most, far
    // within the 2 s that the wait for an "OO" lasts.
    EXPECT_LE(sender.Milliseconds() - sender.heard_at().back(), 200);
    platform::Line& line = platform::InheritedLine();
    line.Refresh();
    std::string left;
    for (int byte; (byte = line.ReadByte()) >= 0;) left += static_cast<char>(byte);
    EXPECT_EQ(left, c.left);
  }
}

// On a link that drops control bytes (the door's ESCCTL) the ZRINIT asks
// for every one escaped, and the LF of each hex header carries bit 7, so
// that it passes.
TEST_F(ReceiverTest, WithControlsEscapedZrinitAsksForEscctl) {
  TransferEscapeControls(true);
  sender_.On(kZRINIT, HexHeader(kZFIN, 0));
  sender_.On(kZFIN, "OO"s);
  EXPECT_TRUE(Receive());
  EXPECT_EQ(sender_.wire().substr(0, 21),
            HexHeaderBody(kZRINIT, HeaderBytes(0x67000000)) + "\r\x8a\x11");
  EXPECT_EQ(sender_.Types(), (std::vector<uint8_t>{kZRINIT, kZFIN}));
}

struct FileCase {
  const char* what;
  bool crc32;
  size_t size;
  size_t chunk;
};

TEST_F(ReceiverTest, ReceivesAFileByteExactInEitherCheckAndUpTo8KiBSubpackets) {
  const FileCase cases[] = {
      {"empty", true, 0, 1024},
      {"CRC-32, 1 KiB", true, 5000, 1024},
      {"CRC-16, 1 KiB", false, 5000, 1024},
      {"CRC-32, 8 KiB", true, 20000, 8192},
      {"CRC-16, 8 KiB", false, 20000, 8192},
  };
  int n = 0;
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.what);
    zm_.crc32 = c.crc32;
    const std::string data = Payload(c.size);
    const std::string name = "file" + std::to_string(++n) + ".bin";
    ScriptedSender& s = sender_;
    s = ScriptedSender(line_.peer_fd());
    s.On(kZRINIT, zm_.Offer(OfferInfo(name, data.size(), "05770110500")));
    s.On(kZRPOS, zm_.Data(data, 0, c.chunk));
    Finish();
    EXPECT_TRUE(Receive());
    EXPECT_EQ(dir_.ReadFile("FILE" + std::to_string(n) + ".BIN"), data);
    EXPECT_EQ(ModificationTime("FILE" + std::to_string(n) + ".BIN"),
              LocalTime(1995, 6, 15, 20, 0, 0));
    ASSERT_EQ(s.headers().size(), 4u);
    EXPECT_EQ(s.Types(), (std::vector<uint8_t>{kZRINIT, kZRPOS, kZRINIT, kZFIN}));
    EXPECT_EQ(s.headers()[1].value, 0);
    EXPECT_EQ(s.steps_left(), 0u);
  }
}

TEST_F(ReceiverTest, ASubpacketBeyond8KiBIsRefusedAndAskedForAgain) {
  const std::string data = Payload(8193);
  sender_.On(kZRINIT, zm_.Offer(OfferInfo("big", data.size())));
  sender_.On(kZRPOS, zm_.Data(data, 0, 8193));  // "Long packet"
  sender_.On(kZRPOS, zm_.Data(data, 0, 8192));
  Finish();
  EXPECT_TRUE(Receive());
  EXPECT_EQ(dir_.ReadFile("BIG"), data);
  EXPECT_EQ(sender_.Types(), (std::vector<uint8_t>{kZRINIT, kZRPOS, kZRPOS, kZRINIT, kZFIN}));
}

TEST_F(ReceiverTest, AcknowledgesZcrcwAndZcrcqWithThePositionWrittenSoFar) {
  const std::string a = Payload(700), b = Payload(300);
  sender_.On(kZRINIT, zm_.Offer(OfferInfo("acks", 1000)));
  sender_.On(kZRPOS, zm_.Header(kZDATA, 0) + zm_.Subpacket(a, kZCRCQ));
  sender_.On(kZACK, zm_.Subpacket(b, kZCRCW));
  sender_.On(kZACK, zm_.Header(kZEOF, 1000));
  Finish();
  EXPECT_TRUE(Receive());
  EXPECT_EQ(dir_.ReadFile("ACKS"), a + b);
  ASSERT_EQ(sender_.headers().size(), 6u);
  EXPECT_EQ(sender_.headers()[2].type, kZACK);
  EXPECT_EQ(sender_.headers()[2].value, 700);
  EXPECT_EQ(sender_.headers()[3].value, 1000);
}

TEST_F(ReceiverTest, StoresTheBareNameInCapitals) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\OUT\\file.zip", "FILE.ZIP"},
      {"dir/sub/notes.txt", "NOTES.TXT"},
      // A name the prompt would split at its blanks or read as quoted.
      {"with space.txt", "WITH_SPACE.TXT"},
      {"my dir/ two  blanks ", "_TWO__BLANKS_"},
      {"say \"hi\".txt", "SAY__HI_.TXT"},
  };
  for (const auto& [offered, stored] : cases) {
    sender_.On(kZRINIT, zm_.Offer(OfferInfo(offered, 3)));
    sender_.On(kZRPOS, zm_.Data("abc", 0));
  }
  Finish();
  EXPECT_TRUE(Receive());
  for (const auto& [offered, stored] : cases) EXPECT_EQ(dir_.ReadFile(stored), "abc") << offered;
}

TEST_F(ReceiverTest, ResumesAPartialFileWhenAskedAndSkipsACompleteOne) {
  const std::string data = Payload(3000);
  struct Case {
    const char* what;
    size_t existing;
    uint8_t zf0;
    bool resumed;
  };
  const Case cases[] = {
      {"resume asked, 2000 bytes missing", 1000, kZCRESUM, true},
      {"no resume asked", 1000, 1, false},
      {"resume asked, nothing missing", 3000, kZCRESUM, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.WriteFile("FILE.ZIP", data.substr(0, c.existing));
    sender_ = ScriptedSender(line_.peer_fd());
    sender_.On(kZRINIT, zm_.Offer(OfferInfo("file.zip", data.size(), "05770110500"), c.zf0));
    if (c.resumed) {
      sender_.On(kZRPOS, [&](const Heard& h) { return zm_.Data(data.substr(h.value), h.value); });
      Finish();
    } else {
      sender_.On(kZSKIP, HexHeader(kZFIN, 0));
      sender_.On(kZFIN, "OO"s);
    }
    EXPECT_TRUE(Receive());
    EXPECT_EQ(dir_.ReadFile("FILE.ZIP"), data.substr(0, c.resumed ? data.size() : c.existing));
    ASSERT_GE(sender_.headers().size(), 2u);
    if (c.resumed) {
      EXPECT_EQ(sender_.headers()[1].type, kZRPOS);
      EXPECT_EQ(sender_.headers()[1].value, 1000);
    } else {
      // ZSKIP instead of the next ZRINIT, and ZRINIT again after it.
      EXPECT_EQ(sender_.Types(), (std::vector<uint8_t>{kZRINIT, kZSKIP, kZFIN}));
    }
    EXPECT_EQ(sender_.steps_left(), 0u);
  }
}

// The caller's allowance: an offer that would exceed it is skipped (what a
// resume adds counts, not the whole size), and data past it is cut off with
// the part that fits kept.
TEST_F(ReceiverTest, AnAllowanceSkipsOffersOverItAndCutsAFileThatGrowsPastIt) {
  const std::string data = Payload(3000);
  dir_.WriteFile("PART", data.substr(0, 1000));
  TransferUploadLimit({2500, false});
  sender_.On(kZRINIT, zm_.Offer(OfferInfo("big", 3000)));
  sender_.On(kZSKIP, zm_.Offer(OfferInfo("part", 3000), kZCRESUM));  // adds 2000
  sender_.On(kZRPOS, [&](const Heard& h) { return zm_.Data(data.substr(h.value), h.value); });
  sender_.On(kZRINIT, zm_.Offer(OfferInfo("liar", 100)));  // says 100, sends 3000
  sender_.On(kZRPOS, zm_.Data(data, 0));
  EXPECT_FALSE(Receive());
  EXPECT_FALSE(dir_.Exists("BIG"));
  EXPECT_EQ(dir_.ReadFile("PART"), data);
  EXPECT_EQ(dir_.ReadFile("LIAR"), data.substr(0, 500));  // what was left of 2500
  EXPECT_EQ(Notes(), (std::vector<Noted>{{UploadStop::kOverAllowance, "BIG", ""},
                                         {UploadStop::kCutAtAllowance, "LIAR", ""}}));
  EXPECT_NE(sender_.wire().find(""), std::string::npos);  // cancelled
}

TEST_F(ReceiverTest, ZfreecntAnswersWhatIsLeftOfTheAllowance) {
  for (const int64_t allowance : {int64_t{12345}, int64_t{0}}) {
    SCOPED_TRACE(allowance);
    sender_ = ScriptedSender(line_.peer_fd());
    UseTransferServices(&console_, &sender_);
    TransferUploadLimit({allowance, true});
    sender_.On(kZRINIT, HexHeader(kZFREECNT, 0));
    sender_.On(kZACK, HexHeader(kZFIN, 0));
    sender_.On(kZFIN, "OO"s);
    EXPECT_TRUE(Receive());
    ASSERT_EQ(sender_.Types(), (std::vector<uint8_t>{kZRINIT, kZACK, kZFIN}));
    EXPECT_EQ(sender_.headers()[1].value, allowance);
  }
}

TEST_F(ReceiverTest, AnOfferJustWithinTheAllowanceIsReceivedAndSkipIsToldOnce) {
  TransferUploadLimit({3000, false});
  sender_.On(kZRINIT, zm_.Offer(OfferInfo("over", 3001)));
  sender_.On(kZSKIP, zm_.Offer(OfferInfo("fits", 3000)));
  sender_.On(kZRPOS, zm_.Data(Payload(3000), 0));
  Finish();
  EXPECT_TRUE(Receive());
  EXPECT_FALSE(dir_.Exists("OVER"));
  EXPECT_EQ(dir_.ReadFile("FITS"), Payload(3000));
  EXPECT_EQ(Notes(), (std::vector<Noted>{{UploadStop::kOverAllowance, "OVER", ""}}));
}

// A disk of 1,000,000 bytes keeps a reserve of 10,000; `free_at_start` is
// what it has free before the batch, less what the batch has written since.
// Each look is counted: the receiver must not ask for every subpacket.
class ReserveTest : public ReceiverTest {
 protected:
  void Disk(int64_t free_at_start) {
    TransferUploadLimit({-1, true});
    TransferDiskSpaceFrom([this, free_at_start](const std::string&) {
      ++looks_;
      int64_t written = 0;
      for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        written += static_cast<int64_t>(entry.file_size());
      }
      return platform::DiskSpace{free_at_start - written, 1'000'000};
    });
  }
  int looks_ = 0;
};

TEST_F(ReserveTest, AnUploadStopsAtTheReserveKeepingWhatFits) {
  Disk(13'000);  // 3,000 above the reserve
  const std::string data = Payload(5000);
  sender_.On(kZRINIT, zm_.Offer(OfferInfo("first", 2000)));
  sender_.On(kZRPOS, zm_.Data(data.substr(0, 2000), 0));
  sender_.On(kZRINIT, zm_.Offer(OfferInfo("second", 5000)));
  sender_.On(kZRPOS, zm_.Data(data, 0));
  EXPECT_FALSE(Receive());
  EXPECT_EQ(dir_.ReadFile("FIRST"), data.substr(0, 2000));
  EXPECT_EQ(dir_.ReadFile("SECOND"), data.substr(0, 1000));
  EXPECT_EQ(Notes(), (std::vector<Noted>{{UploadStop::kCutAtReserve, "SECOND", ""}}));
}

TEST_F(ReserveTest, AnOfferToADiskAtItsReserveIsSkippedNotOpened) {
  Disk(10'000);
  sender_.On(kZRINIT, zm_.Offer(OfferInfo("none", 100)));
  sender_.On(kZSKIP, HexHeader(kZFIN, 0));
  sender_.On(kZFIN, "OO"s);
  EXPECT_TRUE(Receive());
  EXPECT_FALSE(dir_.Exists("NONE"));
  EXPECT_EQ(Notes(), (std::vector<Noted>{{UploadStop::kNoRoom, "NONE", ""}}));
}

TEST_F(ReserveTest, TheDiskIsAskedOnceAWriteBlockNotOnceASubpacket) {
  Disk(100'000'000);
  const std::string data = Payload(150 * 1024);  // what the test line holds at once
  sender_.On(kZRINIT, zm_.Offer(OfferInfo("big", data.size())));
  sender_.On(kZRPOS, zm_.Data(data, 0));
  Finish();
  EXPECT_TRUE(Receive());
  EXPECT_EQ(dir_.ReadFile("BIG"), data);
  EXPECT_LE(looks_, 6);  // 150 subpackets of 1 KiB: 3 write blocks and the offer
}

TEST_F(ReceiverTest, AfterASkipTheNextOfferIsReceived) {
  dir_.WriteFile("OLD", "old");
  sender_.On(kZRINIT, zm_.Offer(OfferInfo("old", 3)));
  sender_.On(kZSKIP, zm_.Offer(OfferInfo("new", 3)));
  sender_.On(kZRPOS, zm_.Data("new", 0));
  Finish();
  EXPECT_TRUE(Receive());
  EXPECT_EQ(dir_.ReadFile("OLD"), "old");
  EXPECT_EQ(dir_.ReadFile("NEW"), "new");
  EXPECT_EQ(sender_.Types(), (std::vector<uint8_t>{kZRINIT, kZSKIP, kZRPOS, kZRINIT, kZFIN}));
}

// Names are stored in capitals: a second file whose name differs from one
// of the same batch only in case gets a name of its own (the CRC-32 of its
// offered name before the extension). A name from an earlier visit, or the
// same name offered again, is skipped as already here. Each is noted for
// the caller.
TEST_F(ReceiverTest, NamesDifferingOnlyInCaseAreStoredApartAndAnEarlierOneIsSkipped) {
  dir_.WriteFile("OLD.TXT", "old");
  sender_.On(kZRINIT, zm_.Offer(OfferInfo("readme.txt", 5)));
  sender_.On(kZRPOS, zm_.Data("first", 0));
  sender_.On(kZRINIT, zm_.Offer(OfferInfo("README.TXT", 6)));
  sender_.On(kZRPOS, zm_.Data("second", 0));
  sender_.On(kZRINIT, zm_.Offer(OfferInfo("old.txt", 3)));
  sender_.On(kZSKIP, zm_.Offer(OfferInfo("readme.txt", 5)));
  sender_.On(kZSKIP, HexHeader(kZFIN, 0));
  sender_.On(kZFIN, "OO"s);
  EXPECT_TRUE(Receive());
  EXPECT_EQ(dir_.ReadFile("README.TXT"), "first");
  EXPECT_EQ(dir_.ReadFile("README~89F43909.TXT"), "second");
  EXPECT_EQ(dir_.ReadFile("OLD.TXT"), "old");
  EXPECT_EQ(Notes(), (std::vector<Noted>{
                         {UploadStop::kStoredApart, "README.TXT", "README~89F43909.TXT"},
                         {UploadStop::kAlreadyHere, "OLD.TXT", ""},
                         {UploadStop::kAlreadyHere, "README.TXT", ""},
                     }));
  EXPECT_EQ(sender_.Types(), (std::vector<uint8_t>{kZRINIT, kZRPOS, kZRINIT, kZRPOS, kZRINIT,
                                                   kZSKIP, kZSKIP, kZFIN}));
}

// A sender that takes no ZSKIP (zmodem2's) either waits for its answer or
// offers the file again at each ZRINIT that follows; a skipped offer is no
// progress, so the batch is given up at the no-progress limit, and the
// caller is told of the skip once.
TEST_F(ReceiverTest, ASenderThatTakesNoZskipIsGivenUpAtTheNoProgressLimit) {
  dir_.WriteFile("HERE.TXT", "here");
  for (bool offers_again : {false, true}) {
    SCOPED_TRACE(offers_again ? "it offers again" : "it waits");
    ScriptedSender sender(line_.peer_fd());
    UseTransferServices(&console_, &sender);
    const int64_t start = sender.Milliseconds();
    const std::string offer = zm_.Offer(OfferInfo("here.txt", 4));
    sender.On(kZRINIT, offer);
    for (int i = 0; offers_again && i < 100; ++i) sender.On(kZRINIT, offer);
    EXPECT_FALSE(ZmodemReceiveFiles(dir_.path(), 1, 115200));
    sender.Listen();
    EXPECT_GE(sender.Milliseconds() - start, 60'000);
    EXPECT_LT(sender.Milliseconds() - start, 63'000);
    EXPECT_GE(sender.Types().size(), offers_again ? 25u : 20u);
    EXPECT_NE(sender.wire().find(std::string(8, '\x18') + std::string(10, '\b')),
              std::string::npos);
    EXPECT_EQ(Notes(), (std::vector<Noted>{{UploadStop::kAlreadyHere, "HERE.TXT", ""}}));
    EXPECT_EQ(dir_.ReadFile("HERE.TXT"), "here");
  }
}

// Each refused offer is answered with ZSKIP, so that a batch goes on.
TEST_F(ReceiverTest, RefusesNamesThatNameNoNewFile) {
  std::filesystem::create_directory(dir_ / "SUB");
  dir_.WriteFile(".hidden", "keep");  // hidden: not found, and never emptied
  const std::string cases[] = {"", ".", "..", "x/..", "sub", ".HIDDEN"};
  for (const std::string& offered : cases) {
    SCOPED_TRACE(offered);
    sender_ = ScriptedSender(line_.peer_fd());
    sender_.On(kZRINIT, zm_.Offer(OfferInfo(offered, 3)));
    sender_.On(kZSKIP, HexHeader(kZFIN, 0));
    sender_.On(kZFIN, "OO"s);
    EXPECT_FALSE(Receive()) << "a file was not taken";
    EXPECT_EQ(sender_.wire().find("\x18\x18\x18\x18\x18"), std::string::npos)
        << "no cancel sequence after a batch that ended";
    EXPECT_EQ(sender_.Types(), (std::vector<uint8_t>{kZRINIT, kZSKIP, kZFIN}));
  }
  EXPECT_EQ(dir_.ReadFile(".hidden"), "keep");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names.size(), 2u) << "nothing was created";
}

// So that the caller can name them at the prompt.
TEST_F(ReceiverTest, StoresBytesOutsidePrintableAsciiAsUnderscores) {
  sender_.On(kZRINIT, zm_.Offer(OfferInfo("caf\xc3\xa9.txt", 1)));
  sender_.On(kZRPOS, zm_.Data("c", 0));
  sender_.On(kZRINIT, zm_.Offer(OfferInfo("up/A\x01Z\x7F", 1)));
  sender_.On(kZRPOS, zm_.Data("a", 0));
  Finish();
  EXPECT_TRUE(Receive());
  EXPECT_EQ(dir_.ReadFile("CAF__.TXT"), "c");
  EXPECT_EQ(dir_.ReadFile("A_Z_"), "a");
}

TEST_F(ReceiverTest, DatesBefore1980AndMissingDates) {
  std::time_t before = std::time(nullptr);
  sender_.On(kZRINIT, zm_.Offer(OfferInfo("nodate", 1)));
  sender_.On(kZRPOS, zm_.Data("x", 0));
  sender_.On(kZRINIT, zm_.Offer(OfferInfo("old", 1, "01")));  // 1970-01-01 00:00:01
  sender_.On(kZRPOS, zm_.Data("x", 0));
  Finish();
  EXPECT_TRUE(Receive());
  EXPECT_GE(ModificationTime("NODATE"), before) << "the time of receipt";
  EXPECT_EQ(ModificationTime("OLD"), LocalTime(1980, 1, 1, 0, 0, 0));
}

TEST_F(ReceiverTest, DataAtTheWrongPlaceSendsTheAttentionStringAndAsksAgain) {
  const std::string data = Payload(2048);
  // As lrzsz's sz -e sends it: a hex header, its XON, a CRC-16 subpacket.
  sender_.On(kZRINIT, HexHeader(kZSINIT, 0x40000000) +
                          Sender{false}.Subpacket("ATTN!"s + '\0', kZCRCW));
  sender_.On(kZACK, zm_.Offer(OfferInfo("data", data.size())));
  sender_.On(kZRPOS, zm_.Data(data.substr(100), 100));  // not where we asked
  sender_.On(kZRPOS, zm_.Data(data, 0));
  Finish();
  EXPECT_TRUE(Receive());
  EXPECT_EQ(dir_.ReadFile("DATA"), data);
  EXPECT_EQ(sender_.Types(),
            (std::vector<uint8_t>{kZRINIT, kZACK, kZRPOS, kZRPOS, kZRINIT, kZFIN}));
  EXPECT_NE(sender_.wire().find("ATTN!**"), std::string::npos) << "attention, then ZRPOS";
}

// A sender that escapes every control byte can send '*' and an escaped 0x03,
// which reads as the start of a CRC-32 header. In the stale stream after a
// ZRPOS such a false header does not ask again.
TEST_F(ReceiverTest, AFalseHeaderInStaleDataDoesNotAskAgain) {
  const std::string data = Payload(2048);
  const std::string false_header = "*\x18" "C\x18" "J\x18@\x18@\x18@\x18@junk";
  sender_.On(kZRINIT, zm_.Offer(OfferInfo("stale", data.size())));
  sender_.On(kZRPOS, zm_.Data(data.substr(100), 100) + false_header + zm_.Data(data, 0));
  Finish();
  EXPECT_TRUE(Receive());
  EXPECT_EQ(dir_.ReadFile("STALE"), data);
  // "Bad position" asks once more; the false header that follows does not.
  EXPECT_EQ(sender_.Types(), (std::vector<uint8_t>{kZRINIT, kZRPOS, kZRPOS, kZRINIT, kZFIN}));
}

TEST_F(ReceiverTest, ADamagedFirstDataHeaderIsAskedForAgainAtOnce) {
  std::string damaged = zm_.Header(kZDATA, 0);
  damaged[4] ^= 0x01;
  sender_.On(kZRINIT, zm_.Offer(OfferInfo("first", 3)));
  sender_.On(kZRPOS, damaged);
  sender_.On(kZRPOS, zm_.Data("abc", 0));
  Finish();
  EXPECT_TRUE(Receive());
  EXPECT_EQ(dir_.ReadFile("FIRST"), "abc");
  EXPECT_LT(sender_.Milliseconds(), 10000) << "no time-out waited for";
}

// Once the sender has spoken, our header or its answer lost on the line is
// asked for again after two seconds of silence: at the start, in the data
// phase and between files.
TEST_F(ReceiverTest, ALostAnswerIsAskedForAgainAfterTwoSecondsOfSilence) {
  sender_.On(kZRINIT, HexHeader(kZRQINIT, 0));
  sender_.On(kZRINIT, ""s);
  sender_.On(kZRINIT, zm_.Offer(OfferInfo("lost", 3)));
  sender_.On(kZRPOS, ""s);
  sender_.On(kZRPOS, zm_.Data("abc", 0));
  sender_.On(kZRINIT, ""s);
  Finish();
  EXPECT_TRUE(Receive());
  EXPECT_EQ(dir_.ReadFile("LOST"), "abc");
  EXPECT_EQ(sender_.Types(), (std::vector<uint8_t>{kZRINIT, kZRINIT, kZRINIT, kZRPOS, kZRPOS,
                                                   kZRINIT, kZRINIT, kZFIN}));
  EXPECT_GE(sender_.Milliseconds(), 6000);
  EXPECT_LT(sender_.Milliseconds(), 8000);
}

// A sender that stops after its offer, or never speaks, is asked again until
// the transfer has made no progress for a minute; then it is cancelled.
TEST_F(ReceiverTest, ASilentSenderIsGivenUpAfterAMinuteWithoutProgress) {
  for (bool offered : {true, false}) {
    SCOPED_TRACE(offered ? "after its offer" : "from the start");
    ResetZmodemState();
    ScriptedSender sender(line_.peer_fd());
    UseTransferServices(&console_, &sender);
    const int64_t start = sender.Milliseconds();
    if (offered) sender.On(kZRINIT, zm_.Offer(OfferInfo("silent", 3)));
    EXPECT_FALSE(ZmodemReceiveFiles(dir_.path(), 1, 115200));
    sender.Listen();
    const std::vector<uint8_t> types = sender.Types();
    ASSERT_GE(types.size(), 2u);
    EXPECT_EQ(types.front(), kZRINIT);
    EXPECT_EQ(types.back(), offered ? kZRPOS : kZRINIT);
    EXPECT_GE(sender.Milliseconds() - start, 60'000);
    EXPECT_LT(sender.Milliseconds() - start, 63'000);
    EXPECT_NE(sender.wire().find(std::string(8, '\x18') + std::string(10, '\b')), std::string::npos);
  }
}

// A sender's stream that pauses (a web terminal, a relay that stalls) owes
// us nothing: the pause is sat out for as long as rz sits it out (10 s),
// wherever it falls, and no ZRPOS goes out, which a sender that cannot go
// back in the middle of a file would not survive.
TEST_F(ReceiverTest, APauseInTheSendersStreamIsSatOutWithoutAskingAgain) {
  const std::string data = Payload(3072);
  const std::string stream = zm_.Data(data, 0);
  const std::string first = zm_.Header(kZDATA, 0) + zm_.Subpacket(data.substr(0, 1024), kZCRCG);
  const size_t before_eof = stream.size() - zm_.Header(kZEOF, 3072).size();
  struct Case {
    const char* what;
    size_t cut;
    int64_t pause_ms;
  };
  const Case cases[] = {
      {"inside a subpacket, 3 s", stream.size() / 2, 3000},
      {"inside a subpacket, 9.5 s", stream.size() / 2, 9500},
      {"between two subpackets, 6 s", first.size(), 6000},
      {"after the frame's end, before ZEOF, 6 s", before_eof, 6000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir_ / "PAUSE");
    sender_ = ScriptedSender(line_.peer_fd());
    sender_.On(kZRINIT, zm_.Offer(OfferInfo("pause", data.size())));
    sender_.On(kZRPOS, [&](const Heard&) {
      sender_.Later(c.pause_ms, stream.substr(c.cut));
      return stream.substr(0, c.cut);
    });
    Finish();
    EXPECT_TRUE(Receive());
    EXPECT_EQ(dir_.ReadFile("PAUSE"), data);
    EXPECT_EQ(sender_.Types(), (std::vector<uint8_t>{kZRINIT, kZRPOS, kZRINIT, kZFIN}));
  }
}

// Past 10 s the receiver asks from the end of its last good subpacket. A
// sender that cannot go back goes on where it stopped, and what it sends is
// data at the position asked for, kept; one that goes back is followed.
TEST_F(ReceiverTest, AfterALongPauseEitherKindOfSenderCompletesTheFile) {
  const std::string data = Payload(3072);
  const std::string stream = zm_.Data(data, 0);
  const size_t cut = stream.size() / 2;  // in the second subpacket
  for (bool goes_back : {false, true}) {
    SCOPED_TRACE(goes_back ? "the sender goes back" : "the sender goes on");
    std::filesystem::remove(dir_ / "LONG");
    sender_ = ScriptedSender(line_.peer_fd());
    sender_.On(kZRINIT, zm_.Offer(OfferInfo("long", data.size())));
    sender_.On(kZRPOS, [&](const Heard&) {
      if (!goes_back) sender_.Later(12000, stream.substr(cut));
      return stream.substr(0, cut);
    });
    if (goes_back) {
      sender_.On(kZRPOS, [&](const Heard& h) { return zm_.Data(data.substr(h.value), h.value); });
    }
    Finish();
    EXPECT_TRUE(Receive());
    EXPECT_EQ(dir_.ReadFile("LONG"), data);
    const std::vector<Heard>& heard = sender_.headers();
    ASSERT_GE(heard.size(), 3u);
    EXPECT_EQ(heard[2].type, kZRPOS);
    EXPECT_EQ(heard[2].value, 1024);
    const int64_t waited = sender_.heard_at()[2] - sender_.heard_at()[1];
    EXPECT_GE(waited, 10000);
    EXPECT_LT(waited, 10500);
    EXPECT_EQ(sender_.Types(), (std::vector<uint8_t>{kZRINIT, kZRPOS, kZRPOS, kZRINIT, kZFIN}));
  }
}

// A sender asked to go back reads what we send; one that found our header
// hit on the line waits for the rest of it in the middle of its stream (as
// sz does). So once a file has been asked for twice, a silence in the
// stream is asked about after two seconds.
TEST_F(ReceiverTest, OnceAFileWasAskedForAgainASilentStreamIsAskedAfterTwoSeconds) {
  const std::string data = Payload(3072);
  std::string damaged = zm_.Data(data, 0);
  damaged[damaged.size() / 2] ^= 0x01;  // inside the second subpacket
  const std::string resent = zm_.Data(data.substr(1024), 1024);
  sender_.On(kZRINIT, zm_.Offer(OfferInfo("again", data.size())));
  sender_.On(kZRPOS, damaged);
  sender_.On(kZRPOS, resent.substr(0, resent.size() / 2));  // then it waits
  sender_.On(kZRPOS, [&](const Heard& h) { return zm_.Data(data.substr(h.value), h.value); });
  Finish();
  EXPECT_TRUE(Receive());
  EXPECT_EQ(dir_.ReadFile("AGAIN"), data);
  ASSERT_EQ(sender_.Types(),
            (std::vector<uint8_t>{kZRINIT, kZRPOS, kZRPOS, kZRPOS, kZRINIT, kZFIN}));
  const int64_t waited = sender_.heard_at()[3] - sender_.heard_at()[2];
  EXPECT_GE(waited, 2000);
  EXPECT_LT(waited, 2500);
}

// After a fault the sender's stream goes on until our ZRPOS reaches it; bad
// headers in it (a sender that escapes every control byte can send '*' and
// an escaped 0x03, the start of a CRC-32 header) are passed over however
// many come before it could answer, and cost no retry.
TEST_F(ReceiverTest, StaleHeadersBeforeTheSenderCouldAnswerAreNoRetries) {
  const std::string data = Payload(3072);
  const std::string false_header = "*\x18" "C\x18" "J\x18@\x18@\x18@\x18@junk";
  std::string stale = zm_.Header(kZDATA, 0) + zm_.Subpacket(data.substr(0, 1024), kZCRCG);
  std::string damaged = zm_.Subpacket(data.substr(1024, 1024), kZCRCG);
  damaged[100] ^= 0x01;
  stale += damaged;
  for (int i = 0; i < 15; ++i) stale += false_header;  // more than a file's retries
  sender_.On(kZRINIT, zm_.Offer(OfferInfo("stale", data.size())));
  sender_.On(kZRPOS, stale);
  sender_.On(kZRPOS, [&](const Heard& h) { return zm_.Data(data.substr(h.value), h.value); });
  Finish();
  EXPECT_TRUE(Receive());
  EXPECT_EQ(dir_.ReadFile("STALE"), data);
  EXPECT_EQ(sender_.Types(), (std::vector<uint8_t>{kZRINIT, kZRPOS, kZRPOS, kZRINIT, kZFIN}));
}

TEST_F(ReceiverTest, ABadCrcIsAskedForAgainFromTheLastGoodPosition) {
  const std::string data = Payload(3072);
  std::string damaged = zm_.Data(data, 0);
  damaged[damaged.size() / 2] ^= 0x01;  // inside the second subpacket
  sender_.On(kZRINIT, zm_.Offer(OfferInfo("crc", data.size())));
  sender_.On(kZRPOS, damaged);
  sender_.On(kZRPOS, [&](const Heard& h) { return zm_.Data(data.substr(h.value), h.value); });
  Finish();
  EXPECT_TRUE(Receive());
  EXPECT_EQ(dir_.ReadFile("CRC"), data);
  ASSERT_GE(sender_.headers().size(), 3u);
  EXPECT_EQ(sender_.headers()[2].type, kZRPOS);
  EXPECT_EQ(sender_.headers()[2].value, 1024);
}

TEST_F(ReceiverTest, AZcommandIsNeverCarriedOut) {
  sender_.On(kZRINIT, zm_.Header(kZCOMMAND, 0) + zm_.Subpacket("touch "s + (dir_ / "X") + '\0', kZCRCW));
  sender_.On(kZCOMPL, HexHeader(kZFIN, 0));
  sender_.On(kZFIN, "OO"s);
  EXPECT_TRUE(Receive());
  EXPECT_FALSE(dir_.Exists("X"));
  EXPECT_EQ(sender_.Types(), (std::vector<uint8_t>{kZRINIT, kZCOMPL, kZFIN}));
}

TEST_F(ReceiverTest, CancelledBySenderLeavesThePartialFile) {
  const std::string data = Payload(4096);
  std::string cut = zm_.Data(data, 0);
  cut = cut.substr(0, cut.size() / 2) + std::string(8, '\x18');
  sender_.On(kZRINIT, zm_.Offer(OfferInfo("part", data.size())));
  sender_.On(kZRPOS, cut);
  EXPECT_FALSE(Receive());
  std::string kept = dir_.ReadFile("PART");
  EXPECT_EQ(kept.size() % 1024, 0u);
  EXPECT_EQ(kept, data.substr(0, kept.size()));
  EXPECT_GE(kept.size(), 1024u);
}

TEST_F(ReceiverTest, WithoutALinkShowsThePortAndSpeedAndRestoresTheScreen) {
  platform::ClearPortTable();
  platform::Screen& screen = console_.screen();
  screen.SetAttribute(0x1E);
  screen.Write("the door's screen");
  std::vector<platform::Cell> before = screen.ReadRect(1, 1, platform::kScreenColumns,
                                                       platform::kScreenRows);
  const int column = screen.cursor_column(), row = screen.cursor_row();
  std::vector<std::string> shown;
  sender_.on_sleep = [&] {
    for (int r = 6; r <= 8; ++r) shown.push_back(screen.RowText(r).substr(20, 38));
  };
  EXPECT_FALSE(ZmodemReceiveFiles(dir_.path(), 3, 19200));
  ASSERT_EQ(shown.size(), 3u) << "one pause";
  EXPECT_EQ(shown[0], "Unable to open:" + std::string(23, ' '));
  EXPECT_EQ(shown[1], "Port: 3" + std::string(31, ' '));
  EXPECT_EQ(shown[2], "Baud: 19200" + std::string(27, ' '));
  EXPECT_EQ(sender_.Milliseconds(), 2000);
  EXPECT_EQ(screen.ReadRect(1, 1, platform::kScreenColumns, platform::kScreenRows), before);
  EXPECT_EQ(screen.cursor_column(), column);
  EXPECT_EQ(screen.cursor_row(), row);
  EXPECT_EQ(screen.attribute(), 0x1E);
}

}  // namespace
}  // namespace kiv::zmodem
