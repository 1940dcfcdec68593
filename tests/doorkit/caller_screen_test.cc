// The caller's rows: which source speaks first, which counts are a screen's,
// and the session's own sources (a telnet line, the drop file, the local
// keyboard).
#include "doorkit/caller_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "doorkit/comm.h"
#include "doorkit/door_session.h"
#include "tests/support/test_support.h"

namespace kiv::door {
namespace {

TEST(CallerRowsTest, TheFirstSourceWithAScreensCountDecides) {
  struct Case {
    const char* what;
    CallerRowSources sources;
    int rows;
  };
  const Case cases[] = {
      {"nobody says", {0, 0, 0}, 25},
      {"telnet before all", {40, 50, 60}, 40},
      {"the terminal before the drop file", {0, 50, 60}, 50},
      {"the drop file alone", {0, 0, 60}, 60},
      {"the drop file's 24", {0, 0, 24}, 24},
      {"the fewest", {10, 0, 0}, 10},
      {"the most", {0, 1000, 0}, 1000},
      {"too few is silent", {9, 0, 30}, 30},
      {"too many is silent", {1001, 0, 30}, 30},
      {"a 16-bit report of 65535 is silent", {65535, 45, 0}, 45},
      {"negative is silent", {0, -40, 0}, 25},
      {"every source absurd", {2, 5000, -1}, 25},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseCallerRows(c.sources), c.rows) << c.what;
  }
}

// The caller's telnet reports its window once asked (the door's DO NAWS is
// among its opening requests) and again after a resize; until the first
// report the drop file speaks. A local caller sees the local screen.
TEST(CallerRowsTest, TheSessionsTelnetReportThenItsDropFile) {
  kiv::testing::DoorFixture door;
  kiv::testing::LinePair line;
  WritableConfig().Telnet = TelnetMode::kOn;
  WritableConfig().ScreenLength = 30;
  EXPECT_EQ(CallerRows(), 30);  // no line yet
  line.ConnectCaller();
  EXPECT_EQ(CallerRows(), 30);

  const std::string will_naws = "\xFF\xFB\x1F";
  auto naws = [](char rows) { return std::string("\xFF\xFA\x1F\0\x50\0", 6) + rows + "\xFF\xF0"; };
  line.TypeNow(will_naws + naws(50));
  EXPECT_EQ(CallerRows(), 50);
  line.TypeNow(naws(43));
  EXPECT_EQ(CallerRows(), 43);
  line.TypeNow(naws(3));  // a window too small to page on: the drop file again
  EXPECT_EQ(CallerRows(), 30);

  WritableConfig().LocalMode = true;
  EXPECT_EQ(CallerRows(), 25);
}

}  // namespace
}  // namespace kiv::door
