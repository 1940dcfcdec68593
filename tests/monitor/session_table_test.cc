// kivmon's list of sessions: a row a node in node order, names and
// activities shown in UTF-8, times as clocks.
#include "monitor/session_table.h"

#include <gtest/gtest.h>

#include <string>

namespace kiv::monitor {
namespace {

platform::MonitorStatus Session(int node, std::string name, int left, int idle,
                                std::string activity) {
  platform::MonitorStatus status;
  status.node = static_cast<uint16_t>(node);
  status.name = std::move(name);
  status.seconds_left = left;
  status.idle_seconds = idle;
  status.activity = std::move(activity);
  return status;
}

TEST(SessionTableTest, OneRowANodeInNodeOrder) {
  const std::string table = FormatSessionTable(
      {Session(12, "ANN OTHER", 3 * 3600 + 5, 0, "download FOO.ZIP 42%"),
       Session(2, "JOE CALLER", 44 * 60 + 59, 75, "at the prompt"),
       Session(3, "A NAME LONGER THAN TWENTY-FIVE", -20, 5, "chat")});
  EXPECT_EQ(table,
            "Node  Caller                       Left     Idle  Doing\n"
            "   2  JOE CALLER                  44:59     1:15  at the prompt\n"
            "   3  A NAME LONGER THAN TWENTY    0:00     0:05  chat\n"
            "  12  ANN OTHER                 3:00:05     0:00  download FOO.ZIP 42%\n");
}

TEST(SessionTableTest, Cp437NamesAndActivitiesInUtf8) {
  const std::string table =
      FormatSessionTable({Session(1, "J\x94RG M\x81LLER", 60, 0, "upload \x84" "BC.TXT")});
  EXPECT_NE(table.find("   1  J\u00f6RG M\u00fcLLER                  1:00     0:00  upload "
                       "\u00e4BC.TXT\n"),
            std::string::npos)
      << table;
}

TEST(SessionTableTest, NoSessions) {
  EXPECT_EQ(FormatSessionTable({}), "no sessions running\n");
}

}  // namespace
}  // namespace kiv::monitor
