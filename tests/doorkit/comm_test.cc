// The FOSSIL method over the handle the BBS left open (a socketpair here).
#include "doorkit/comm.h"

#include <gtest/gtest.h>

#include "doorkit/door_session.h"
#include "platform/line.h"
#include "tests/support/test_support.h"

namespace kiv::door {
namespace {

class FossilComm : public ::testing::Test {
 protected:
  void SetUp() override {
    line_.InstallAsInheritedLine();
    Session().UseFossil = true;
    Session().ComPort = 2;
  }
  kiv::testing::DoorFixture fixture_;
  kiv::testing::LinePair line_;
};

TEST_F(FossilComm, IdentifiesTheLineAndOpensIt) {
  std::string id;
  CommUseFossil(id);
  EXPECT_EQ(id, "KIV line: socket");
  EXPECT_FALSE(Comm().BnuFossil);

  DoorPortReopen();
  EXPECT_TRUE(Session().CommReady);
  EXPECT_TRUE(Session().PortOpen);
  EXPECT_EQ(Comm().CommPortNumber, 2);
  // The transfer engine finds the very link the door uses.
  EXPECT_EQ(platform::PortLink(2), ActiveLine());
  EXPECT_EQ(ActiveLine(), &platform::InheritedLine());
}

TEST_F(FossilComm, TransfersUseTheLineWhateverThePortNumber) {
  for (uint8_t port : {0, 1, 7}) {
    SCOPED_TRACE(static_cast<int>(port));
    platform::ClearPortTable();
    Session().ComPort = port;
    std::string id;
    CommUseFossil(id);
    DoorPortReopen();
    EXPECT_EQ(platform::PortLink(port), &platform::InheritedLine());
  }
}

TEST_F(FossilComm, SendsAndReceivesInOrder) {
  std::string id;
  CommUseFossil(id);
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
  std::string id;
  CommUseFossil(id);
  DoorPortReopen();
  line_.HangUp();
  platform::InheritedLine().Refresh();
  EXPECT_FALSE(CommCarrier());
}

TEST_F(FossilComm, ExtendedFossilPurgesWhatTheBbsLeftQueued) {
  Session().ExtendedFossil = true;
  line_.Type("left by the BBS");
  platform::InheritedLine().Refresh();
  line_.Type("typed ahead, still in the socket");
  std::string id;
  CommUseFossil(id);
  DoorPortReopen();
  EXPECT_TRUE(Session().CommReady);
  platform::InheritedLine().Refresh();
  EXPECT_FALSE(CommCharAvailable());
}

TEST_F(FossilComm, ReleaseDrainsAndKeepsTheHandleOpen) {
  std::string id;
  CommUseFossil(id);
  DoorPortReopen();
  CommSend("queued");
  DoorPortRelease();
  EXPECT_FALSE(Session().PortOpen);
  EXPECT_EQ(line_.Received(), "queued");
  DoorPortRelease();  // already released: nothing happens
  EXPECT_FALSE(Session().PortOpen);

  DoorPortReopen();
  EXPECT_TRUE(Session().PortOpen);
  CommSend("back");
  EXPECT_EQ(line_.Received(), "back");
  EXPECT_TRUE(CommCarrier());
}

TEST_F(FossilComm, ShutdownDrainsOutput) {
  std::string id;
  CommUseFossil(id);
  DoorPortReopen();
  CommSend("bye");
  CommShutdown();
  EXPECT_FALSE(Session().PortOpen);
  EXPECT_EQ(line_.Received(), "bye");
}

TEST(CommDispatch, SerialMethodsWithoutTheirDeviceAreNotReady) {
  kiv::testing::DoorFixture fixture;
  Session().ComDevice[1] = "/nonexistent/ttyS9";
  CommUseInternal();
  CommOpen(1);
  EXPECT_FALSE(Session().CommReady);
  EXPECT_EQ(ActiveLine(), nullptr);
  EXPECT_FALSE(CommCarrier());

  std::string text = "x";
  CommUseDigi(text);
  CommOpen(1);
  EXPECT_FALSE(Session().CommReady);
  EXPECT_EQ(ActiveLine(), nullptr);
}

TEST(CommDispatch, PortTableDefaultsAndCopies) {
  kiv::testing::DoorFixture fixture;
  std::array<uint16_t, 5> bases{};
  std::array<uint8_t, 5> irqs{};
  GetCommPortTable(bases, irqs);
  EXPECT_EQ(bases[1], 0x3F8);
  EXPECT_EQ(bases[4], 0x2E8);
  EXPECT_EQ(irqs[2], 3);
  bases[2] = 0x2E8;
  irqs[2] = 5;
  SetCommPortTable(bases, irqs);
  EXPECT_EQ(Comm().PortBase[2], 0x2E8);
  EXPECT_EQ(Comm().PortIrq[2], 5);
}

}  // namespace
}  // namespace kiv::door
