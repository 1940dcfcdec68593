// The DigiBoard method's description for the start-up report (its line is
// tested with the other methods in comm_test.cc).
#include "doorkit/digi_driver.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "doorkit/comm.h"
#include "doorkit/door_session.h"
#include "tests/support/pty.h"
#include "tests/support/test_support.h"

namespace kiv::door {
namespace {

TEST(DigiDescriptionTextTest, JoinsNameVersionModelAndTail) {
  using namespace std::string_literals;
  struct Case {
    std::string name;
    std::optional<DigiVersion> version;
    std::optional<uint8_t> adapter;
    std::string text;
  } cases[] = {
      {"ABC", DigiVersion{210, 1}, 4, "ABC Version[210] : PC/Xi1"},
      {"ABC", DigiVersion{210, 1}, 7, "ABC Version[210] : 71"},
      {"ABC", std::nullopt, std::nullopt, "ABC "},  // both queries unsupported
      {"ABC", std::nullopt, 7, "ABC7 "},
      {"ABC", DigiVersion{65535, 65535}, std::nullopt, "ABC Version[65535] : 65535"},
      {"XIDOS", DigiVersion{3, 0}, 1, "XIDOS Version[3] : COM/Xi0"},
      {"X", std::nullopt, 5, "XPC/Xm "},
      {"X", std::nullopt, 0, "X0 "},
      {"serial8250", std::nullopt, std::nullopt, "serial8 "},  // at most 7 characters
      {"AB\0CD"s, std::nullopt, std::nullopt, "AB "},          // up to the NUL
      {"", std::nullopt, std::nullopt, " "},
  };
  for (const Case& c : cases) EXPECT_EQ(DigiDescriptionText(c.name, c.version, c.adapter), c.text);
}

// The channel's device is described by its kernel driver, found in sysfs
// through the path the port's COMDEVn names.
TEST(DigiDescriptionTest, APseudoTerminalHasNoDriverName) {
  kiv::testing::DoorFixture door;
  kiv::testing::Pty modem;
  WritableConfig().ComDevice[3] = modem.slave_path();
  // sysfs names no driver for a pseudo-terminal: an empty name and a blank.
  EXPECT_EQ(DigiDescription(3), " ");
  EXPECT_EQ(CommDriverDescription(CommMethod::kDigi, 3), " ");
  EXPECT_EQ(DigiDescription(0), " ");  // no port, no device
}

}  // namespace
}  // namespace kiv::door
