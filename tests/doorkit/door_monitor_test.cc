// The Status a monitor query gets, from the session as it stands.
#include "doorkit/door_monitor.h"

#include <gtest/gtest.h>

#include <string>

#include "doorkit/door_session.h"
#include "platform/clock.h"
#include "platform/monitor_server.h"
#include "tests/support/test_support.h"

namespace kiv::door {
namespace {

class DoorMonitorTest : public ::testing::Test {
 protected:
  DoorMonitorTest() {
    DoorConfig& config = WritableConfig();
    config.Node = 4;
    config.TimeLeft = 10;
    config.UserFirstName = "ANN";
    config.UserLastName = "SYSOP";
    State().StartMs = State().ActivityMs = fixture_.clock().Milliseconds();
  }
  ~DoorMonitorTest() override { platform::SetMonitorActivity({}); }
  kiv::testing::DoorFixture fixture_;
};

TEST_F(DoorMonitorTest, StatusCountsTimeLeftAndIdleTimeOnTheSessionClock) {
  fixture_.clock().Advance(65'500);
  platform::MonitorStatus status = MonitorStatusNow();
  // Whole seconds, down: 534.5 left, 65.5 idle.
  EXPECT_EQ(status, (platform::MonitorStatus{4, 534, 65, "ANN SYSOP", "at the prompt"}));
  State().TimeAdjust = -10;  // the sysop took it all: none left, never less
  WritableConfig().UserLastName.clear();
  status = MonitorStatusNow();
  EXPECT_EQ(status.seconds_left, 0);
  EXPECT_EQ(status.name, "ANN");
}

// A transfer's own text comes first, then chat, then the prompt.
TEST_F(DoorMonitorTest, ActivityNamesTheTransferThenChatThenThePrompt) {
  State().InChat = true;
  EXPECT_EQ(MonitorStatusNow().activity, "chat");
  platform::SetMonitorActivity("upload NEW.ZIP 7%");
  EXPECT_EQ(MonitorStatusNow().activity, "upload NEW.ZIP 7%");
  platform::SetMonitorActivity({});
  State().InChat = false;
  EXPECT_EQ(MonitorStatusNow().activity, "at the prompt");
}

}  // namespace
}  // namespace kiv::door
