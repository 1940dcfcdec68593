// The comm layer over each method: FOSSIL and XFOSSIL on the handle the BBS
// left open (a socketpair here), the internal and DIGI methods on a serial
// device (a pseudo-terminal opened as COMDEVn, tests/support/pty.h).
#include "doorkit/comm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "doorkit/door_session.h"
#include "platform/line.h"
#include "tests/support/pty.h"
#include "tests/support/test_support.h"

namespace kiv::door {
namespace {

using kiv::testing::Within1s;

class FossilComm : public ::testing::Test {
 protected:
  void SetUp() override {
    line_.InstallAsInheritedLine();
    WritableConfig().Comm = CommMethod::kFossil;
    WritableConfig().ComPort = 2;
  }
  kiv::testing::DoorFixture fixture_;
  kiv::testing::LinePair line_;
};

TEST_F(FossilComm, IdentifiesTheLineAndOpensIt) {
  EXPECT_EQ(CommDriverDescription(CommMethod::kFossil, 2), "KIV line: socket");
  EXPECT_EQ(CommDriverDescription(CommMethod::kExtendedFossil, 2), "KIV line: socket");

  DoorPortReopen();
  EXPECT_TRUE(State().CommReady);
  EXPECT_TRUE(State().PortOpen);
  // The transfer engine finds the very line the door uses.
  EXPECT_EQ(platform::PortLink(2), ActiveLine());
  EXPECT_EQ(ActiveLine(), &platform::InheritedLine());
}

TEST_F(FossilComm, TransfersUseTheLineWhateverThePortNumber) {
  for (uint8_t port : {0, 1, 7}) {
    SCOPED_TRACE(static_cast<int>(port));
    platform::ClearPortTable();
    WritableConfig().ComPort = port;
    DoorPortReopen();
    EXPECT_EQ(platform::PortLink(port), &platform::InheritedLine());
  }
}

TEST_F(FossilComm, SendsAndReceivesInOrder) {
  DoorPortReopen();
  CommSend("Hello");
  CommSendChar('!');
  EXPECT_EQ(line_.Received(), "Hello!");

  line_.Type("ab");
  platform::InheritedLine().Refresh();
  ASSERT_TRUE(CommCharAvailable());
  EXPECT_EQ(CommReadChar(), 'a');
  EXPECT_EQ(CommReadChar(), 'b');
  EXPECT_FALSE(CommCharAvailable());
  EXPECT_EQ(CommReadChar(), '\0');
  EXPECT_TRUE(CommCarrier());
}

TEST_F(FossilComm, CarrierGoesWhenTheCallerHangsUp) {
  DoorPortReopen();
  line_.HangUp();
  platform::InheritedLine().Refresh();
  EXPECT_FALSE(CommCarrier());
}

TEST_F(FossilComm, ExtendedFossilPurgesWhatTheBbsLeftQueued) {
  WritableConfig().Comm = CommMethod::kExtendedFossil;
  line_.Type("left by the BBS");
  platform::InheritedLine().Refresh();
  line_.Type("typed ahead, still in the socket");
  DoorPortReopen();
  EXPECT_TRUE(State().CommReady);
  platform::InheritedLine().Refresh();
  EXPECT_FALSE(CommCharAvailable());
}

TEST_F(FossilComm, FossilKeepsWhatTheCallerTypedAhead) {
  line_.Type("typed ahead");
  DoorPortReopen();
  platform::InheritedLine().Refresh();
  std::string got;
  while (CommCharAvailable()) got += CommReadChar();
  EXPECT_EQ(got, "typed ahead");
}

// TELNET puts the layer on either handed-over method; RAW leaves the line raw,
// and so does the default except on a socket handed over as DOOR32.SYS comm
// type 2 that no connect-back (/S) replaced. Opening again after a transfer
// asks nothing again.
TEST_F(FossilComm, TelnetGoesOnTheLineWhenTheControlFileSaysSo) {
  // WILL ECHO, WILL SGA, WILL BINARY, DO BINARY, DO SGA, DO NAWS.
  const std::string opening(
      "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00\xFF\xFD\x03\xFF\xFD\x1F", 18);
  struct Case {
    CommMethod method;
    TelnetMode mode;
    bool door32_socket;  // DOOR32.SYS comm type 2 handed the line over
    const char* connect_back;
    bool telnet;
  };
  const Case cases[] = {
      {CommMethod::kFossil, TelnetMode::kOn, false, "", true},
      {CommMethod::kExtendedFossil, TelnetMode::kOn, false, "", true},
      {CommMethod::kFossil, TelnetMode::kOff, false, "", false},
      {CommMethod::kFossil, TelnetMode::kAuto, false, "", false},
      {CommMethod::kFossil, TelnetMode::kAuto, true, "", true},
      {CommMethod::kFossil, TelnetMode::kOff, true, "", false},
      {CommMethod::kFossil, TelnetMode::kAuto, true, "127.0.0.1:5000", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.mode) << " door32 "
                                      << c.door32_socket << " /S" << c.connect_back);
    kiv::testing::LinePair pair;
    pair.InstallAsInheritedLine();
    WritableConfig().Comm = c.method;
    WritableConfig().Telnet = c.mode;
    WritableConfig().Door32Socket = c.door32_socket;
    WritableConfig().ConnectBack = c.connect_back;
    EXPECT_EQ(TelnetWanted(Config()), c.telnet);
    DoorPortReopen();
    DoorPortRelease();
    DoorPortReopen();
    CommSend("\xFF");
    EXPECT_EQ(pair.Received(), c.telnet ? opening + "\xFF\xFF" : "\xFF");
    EXPECT_EQ(CommDriverDescription(c.method, 2),
              c.telnet ? "KIV line: socket, telnet" : "KIV line: socket");
  }
}

TEST_F(FossilComm, ReleaseDrainsAndKeepsTheHandleOpen) {
  DoorPortReopen();
  CommSend("queued");
  DoorPortRelease();
  EXPECT_FALSE(State().PortOpen);
  EXPECT_EQ(line_.Received(), "queued");
  DoorPortRelease();  // already released: nothing happens
  EXPECT_FALSE(State().PortOpen);

  DoorPortReopen();
  EXPECT_TRUE(State().PortOpen);
  CommSend("back");
  EXPECT_EQ(line_.Received(), "back");
  EXPECT_TRUE(CommCarrier());
}

TEST_F(FossilComm, ShutdownDrainsOutput) {
  DoorPortReopen();
  CommSend("bye");
  CommShutdown();
  EXPECT_FALSE(State().PortOpen);
  EXPECT_EQ(line_.Received(), "bye");
}

TEST(CommWithoutALine, NothingIsSentReadOrCarried) {
  kiv::testing::DoorFixture fixture;
  EXPECT_EQ(ActiveLine(), nullptr);
  CommSend("lost");
  CommSendChar('x');
  CommFlushOutput();
  EXPECT_FALSE(CommCharAvailable());
  EXPECT_EQ(CommReadChar(), '\0');
  EXPECT_FALSE(CommCarrier());
}

// A caller whose terminal speaks UTF-8, on the FOSSIL handle.
class Utf8Comm : public FossilComm {
 protected:
  void SetUp() override {
    FossilComm::SetUp();
    WritableConfig().Utf8 = true;
    DoorPortReopen();
  }
  // Everything decoded from what has arrived so far.
  static std::string ReadAll() {
    platform::InheritedLine().Refresh();
    std::string got;
    while (CommCharAvailable()) got += CommReadChar();
    return got;
  }
};

TEST_F(Utf8Comm, TextGoesOutAsUtf8ControlCodesAndAnsiUnchanged) {
  CommSend("\xDA\xC4\xBF\r\n\x1b[1;33m\xB3 \x01\a");
  CommSendChar('\x82');
  CommSendChar('A');
  EXPECT_EQ(line_.Received(),
            "\u250C\u2500\u2510\r\n\x1b[1;33m\u2502 \x01\a"
            "\u00E9A");
}

// "é" (CP437 0x82), "─" (0xC4), "😀" (none) and ASCII around them, split at
// every byte: only whole characters come out, never a piece of one.
TEST_F(Utf8Comm, TypedUtf8ComesInAsCp437WhereverTheReadsSplitIt) {
  const std::string typed = "a\u00E9b\u2500\U0001F600c\r";
  for (size_t split = 0; split <= typed.size(); ++split) {
    SCOPED_TRACE(split);
    line_.Type(typed.substr(0, split));
    std::string got = ReadAll();
    line_.Type(typed.substr(split));
    got += ReadAll();
    EXPECT_EQ(got, "a\x82" "b\xC4?c\r");
  }
}

TEST_F(Utf8Comm, MalformedInputBecomesQuestionMarksAndTheTextGoesOn) {
  struct Case {
    std::string typed, read;
  } cases[] = {
      {"\x80x", "?x"},                // a stray continuation byte
      {"\xC3x", "?x"},                // cut short by ASCII
      {"\xE2\x94\xC3\xA9", "?\x82"},  // cut short by the next character
      {"\xC0\xAF", "?"},              // an overlong "/"
      {"\xFF\xFEz", "??z"},           // bytes that start nothing
      {"\u263A", "?"},                // the picture of Ctrl-A is not Ctrl-A
  };
  for (const Case& c : cases) {
    line_.Type(c.typed);
    EXPECT_EQ(ReadAll(), c.read) << c.typed;
  }
}

TEST_F(Utf8Comm, AHalfCharacterIsNotAvailable) {
  line_.Type("\xE2\x94");
  EXPECT_EQ(ReadAll(), "");
  EXPECT_EQ(CommReadChar(), '\0');
  line_.Type("\x80");
  EXPECT_EQ(ReadAll(), "\xC4");
}

// The transfer engine talks to the line itself: its bytes cross untouched,
// and a character cut by the hand-over does not leak into the text after it.
TEST_F(Utf8Comm, TransfersBypassTheTranslation) {
  line_.Type("\xC3");
  EXPECT_EQ(ReadAll(), "");
  DoorPortRelease();
  platform::Line* link = platform::PortLink(2);
  ASSERT_NE(link, nullptr);
  const std::string frame = "\x18\xC4\xFF\x80";
  link->Send(frame);
  EXPECT_EQ(line_.Received(), frame);
  line_.Type("\xA9\xFF");
  platform::InheritedLine().Refresh();
  uint8_t raw[8];
  ASSERT_EQ(link->ReadInto(raw), 2U);
  EXPECT_EQ(raw[0], 0xA9);
  EXPECT_EQ(raw[1], 0xFF);

  DoorPortReopen();
  line_.Type("\xA9\u00E9");
  EXPECT_EQ(ReadAll(), "?\x82");
}

// The internal and DIGI methods over COM3's device, a pseudo-terminal: no DCD
// (its carrier is the master's hang-up), no CTS and no speed, so those come
// from a real device only.
class SerialComm : public ::testing::TestWithParam<CommMethod> {
 protected:
  SerialComm() {
    WritableConfig().Comm = GetParam();
    WritableConfig().ComPort = 3;
    WritableConfig().ComDevice[3] = modem_.slave_path();
    WritableConfig().Baud = 19200;
  }
  void OpenPort() {
    DoorPortReopen();
    ASSERT_TRUE(State().CommReady);
  }
  std::string ReadFromDoor(size_t size) {
    CommFlushOutput();
    return modem_.Read(size);
  }

  kiv::testing::Pty modem_;  // outlives the door's device
  kiv::testing::DoorFixture door_;
};

std::string MethodName(const ::testing::TestParamInfo<CommMethod>& method) {
  return method.param == CommMethod::kInternal ? "Internal" : "Digi";
}

INSTANTIATE_TEST_SUITE_P(Methods, SerialComm,
                         ::testing::Values(CommMethod::kInternal, CommMethod::kDigi), MethodName);

TEST_P(SerialComm, OpensTheNamedDeviceAndServesItInThePortTable) {
  OpenPort();
  EXPECT_TRUE(State().PortOpen);
  ASSERT_NE(ActiveLine(), nullptr);
  EXPECT_EQ(ActiveLine(), platform::PortLink(3));
  EXPECT_EQ(ActiveLine()->Description(), modem_.slave_path() + " (terminal)");
  EXPECT_TRUE(CommCarrier());

  CommSend("Hello");
  CommSendChar('!');
  EXPECT_EQ(ReadFromDoor(6), "Hello!");

  modem_.Type("ab\xFF");
  ASSERT_TRUE(Within1s([] { return CommCharAvailable(); }));
  EXPECT_EQ(CommReadChar(), 'a');
  EXPECT_EQ(CommReadChar(), 'b');
  EXPECT_EQ(CommReadChar(), '\xFF');
  EXPECT_EQ(CommReadChar(), '\0');
}

// The kernel's buffers are the only queue: nothing the caller typed ahead is
// lost while the door is busy, 2048 characters or more.
TEST_P(SerialComm, KeepsEverythingTypedAhead) {
  OpenPort();
  std::string typed;
  for (int i = 0; i < 3000; ++i) typed.push_back(static_cast<char>('A' + i % 26));
  typed.back() = '#';
  modem_.Type(typed);

  std::string got;
  ASSERT_TRUE(Within1s([&got, &typed] {
    while (CommCharAvailable()) got.push_back(CommReadChar());
    return got.size() >= typed.size();
  }));
  EXPECT_EQ(got, typed);
}

TEST_P(SerialComm, ReleaseHandsTheSameLineToTheTransferAndReopenTakesItBack) {
  OpenPort();
  platform::Line* device = ActiveLine();
  CommSend("before");
  DoorPortRelease();
  EXPECT_EQ(modem_.Read(6), "before");  // drained by the release
  EXPECT_FALSE(State().PortOpen);

  // The transfer engine finds the device, still open, in the port table.
  ASSERT_EQ(platform::PortLink(3), device);
  device->Send("rz\r");
  device->Flush();
  EXPECT_EQ(modem_.Read(3), "rz\r");

  DoorPortReopen();
  EXPECT_TRUE(State().CommReady);
  EXPECT_EQ(ActiveLine(), device);
  modem_.Type("k");
  ASSERT_TRUE(Within1s([] { return CommCharAvailable(); }));
  EXPECT_EQ(CommReadChar(), 'k');

  CommSend("bye");
  CommShutdown();
  EXPECT_EQ(modem_.Read(3), "bye");
  EXPECT_FALSE(State().PortOpen);
  // Closed for the door, not hung up.
  EXPECT_EQ(platform::PortLink(3), device);
  EXPECT_EQ(ActiveLine(), device);
  EXPECT_TRUE(CommCarrier());
}

// Opening the port again after a transfer sets the internal method's device
// up afresh and drops what waited; the DigiBoard's channel is left as it is.
TEST_P(SerialComm, ReopeningDropsWhatWaitedOnlyForTheInternalMethod) {
  OpenPort();
  modem_.Type("abc");
  ASSERT_TRUE(Within1s([] { return CommCharAvailable(); }));
  EXPECT_EQ(CommReadChar(), 'a');
  ASSERT_TRUE(CommCharAvailable());  // "bc" read ahead from the device
  DoorPortRelease();
  DoorPortReopen();
  if (GetParam() == CommMethod::kInternal) {
    EXPECT_FALSE(CommCharAvailable());
  } else {
    ASSERT_TRUE(CommCharAvailable());
    EXPECT_EQ(CommReadChar(), 'b');
  }
}

TEST_P(SerialComm, HangUpDropsTheCarrierAndSendingGivesUp) {
  OpenPort();
  modem_.HangUp();
  EXPECT_TRUE(Within1s([] { return !CommCarrier(); }));
  CommSend("nobody there");  // returns: nothing waits for a caller who is gone
  CommFlushOutput();
  EXPECT_FALSE(CommCarrier());
}

TEST_P(SerialComm, AMissingDeviceLeavesThePortNotReady) {
  WritableConfig().ComDevice[3] = "/nonexistent/ttyS9";
  DoorPortReopen();
  EXPECT_FALSE(State().CommReady);
  EXPECT_EQ(ActiveLine(), nullptr);
  EXPECT_EQ(platform::PortLink(3), nullptr);
  EXPECT_FALSE(CommCarrier());
  CommSend("lost");  // no line: given up at once
}

TEST(InternalComm, OpeningDropsWhatTheDeviceReceivedBefore) {
  kiv::testing::Pty modem;
  kiv::testing::DoorFixture door;
  WritableConfig().ComDevice[1] = modem.slave_path();
  WritableConfig().ComPort = 1;
  // Typed before the door opened the port, and seen by the device.
  int slave = open(modem.slave_path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  modem.Type("stale\n");
  pollfd p{slave, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 1000), 1);

  DoorPortReopen();
  ASSERT_TRUE(State().CommReady);
  modem.Type("abc");
  ASSERT_TRUE(Within1s([] { return CommCharAvailable(); }));
  EXPECT_EQ(CommReadChar(), 'a');  // "stale" is gone
  close(slave);
}

TEST(InternalComm, DrivesComOneToFourOnly) {
  kiv::testing::Pty modem;
  kiv::testing::DoorFixture door;
  for (uint8_t port = 1; port <= 4; ++port) WritableConfig().ComDevice[port] = modem.slave_path();
  for (uint8_t port : {0, 5, 8}) {
    SCOPED_TRACE(static_cast<int>(port));
    WritableConfig().ComPort = port;
    DoorPortReopen();
    EXPECT_FALSE(State().CommReady);
    EXPECT_EQ(ActiveLine(), nullptr);
  }
  WritableConfig().ComPort = 4;
  DoorPortReopen();
  EXPECT_TRUE(State().CommReady);
  EXPECT_EQ(CommDriverDescription(CommMethod::kInternal, 4), "");  // nothing to report
}

}  // namespace
}  // namespace kiv::door
