#include "doorkit/command_line.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "doorkit/door_session.h"
#include "platform/program_end.h"
#include "tests/support/test_support.h"

namespace kiv::door {
namespace {

class CommandLineTest : public ::testing::Test {
 protected:
  ~CommandLineTest() override { SetCommandLine({}); }

  BbsTypeOverride Apply(std::vector<std::string> parameters) {
    SetCommandLine(std::move(parameters));
    return ApplyCommandLineSwitches();
  }

  kiv::testing::DoorFixture door_;
};

TEST_F(CommandLineTest, KeepsTheParametersAsGiven) {
  SetCommandLine({"3", "/p c:\\doors"});
  EXPECT_EQ(CommandLineParameters(), (std::vector<std::string>{"3", "/p c:\\doors"}));
}

TEST_F(CommandLineTest, NumberSwitchesTakeTheirValueAsANumber) {
  Apply({"/B38400", "/C2", "/N3"});
  EXPECT_EQ(Config().LockedBaud, 38400);
  EXPECT_EQ(Config().ComPort, 2);
  EXPECT_EQ(Config().Node, 3);

  // Low 8 bits for the port; the node takes 16; a value that is no number gives 0.
  Apply({"/C258", "/N$10F", "/Bfast"});
  EXPECT_EQ(Config().ComPort, 2);
  EXPECT_EQ(Config().Node, 271);
  EXPECT_EQ(Config().LockedBaud, 0);
  Apply({"/n65535"});
  EXPECT_EQ(Config().Node, 65535);
  EXPECT_TRUE(Config().NodeFromCommandLine);
}

TEST_F(CommandLineTest, UnknownSwitchesAndNodesOutOfRangeAreFaults) {
  struct Case {
    std::vector<std::string> parameters;
    std::optional<std::string> fault;
  } cases[] = {
      {{}, std::nullopt},
      {{"/F", "/n300", "/Pc:\\x", "/S5000", "/D3", "/b9600", "/m2", "/U"}, std::nullopt},
      // Not switches: the local logon's node, and words of a BBS's own.
      {{"3", "/L", "node", "C2"}, std::nullopt},
      {{"/F", "--verbose"}, "unknown switch --verbose"},
      {{"/Q"}, "unknown switch /Q"},
      {{"/x19200"}, "unknown switch /x19200"},
      {{"-F"}, "unknown switch -F"},
      {{"/"}, "unknown switch /"},
      {{"/N0"}, "/N0: the node must be a number from 1 to 65535"},
      {{"/N65536"}, "/N65536: the node must be a number from 1 to 65535"},
      {{"/N-1"}, "/N-1: the node must be a number from 1 to 65535"},
      {{"/n"}, "/n: the node must be a number from 1 to 65535"},
      {{"/Nseven"}, "/Nseven: the node must be a number from 1 to 65535"},
      {{"/N7", "/N99999999999"}, "/N99999999999: the node must be a number from 1 to 65535"},
  };
  for (const Case& c : cases) {
    SetCommandLine(c.parameters);
    EXPECT_EQ(CommandLineFault(), c.fault) << ::testing::PrintToString(c.parameters);
  }
}

TEST_F(CommandLineTest, FlagSwitchesInEitherCase) {
  Apply({"/r", "/V", "/w", "/u"});
  EXPECT_TRUE(Config().LocalRip);
  EXPECT_TRUE(Config().LocalScreenOff);
  EXPECT_TRUE(Config().NetworkTimeSlice);
  EXPECT_TRUE(Config().Utf8);
}

TEST_F(CommandLineTest, BbsTypeOverrideOfTheLastSwitch) {
  struct Case {
    std::vector<std::string> parameters;
    BbsTypeOverride pending;
  } cases[] = {
      {{}, std::nullopt},
      {{"/F"}, BbsType::kTestUser},
      {{"/h"}, BbsType::kTestUser},
      {{"/L"}, BbsType::kLocal},
      {{"/L", "/F"}, BbsType::kTestUser},
      {{"/F", "/L"}, BbsType::kLocal},
      {{"/L", "/X", "3"}, BbsType::kLocal},
      {{"F", "L", "/", "-F"}, std::nullopt},  // not switches
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Apply(c.parameters), c.pending) << ::testing::PrintToString(c.parameters);
    EXPECT_EQ(Config().BbsType, BbsType::kLocal) << "the override waits for the control file";
  }
}

TEST_F(CommandLineTest, DropFilePathKeepsItsCaseAndEndsInABackslash) {
  struct Case {
    std::string parameter;
    std::string path;
  } cases[] = {
      {"/PC:\\DOORS", "C:\\DOORS\\"},
      {"/pc:\\doors\\", "c:\\doors\\"},
      {"/P/bbs/Node1/", "/bbs/Node1/"},  // the platform's paths take either separator
  };
  for (const Case& c : cases) {
    Apply({c.parameter});
    EXPECT_EQ(Config().DropFilePath, c.path) << c.parameter;
  }
}

TEST_F(CommandLineTest, ControlFileSuffixIsTheFirstTwoCharacters) {
  struct Case {
    std::string parameter;
    std::string suffix;
  } cases[] = {{"/M7", "7"}, {"/m12", "12"}, {"/Mabc", "AB"}, {"/M", ""}};
  for (const Case& c : cases) {
    Apply({c.parameter});
    EXPECT_EQ(Config().ControlFileSuffix, c.suffix) << c.parameter;
  }
}

TEST_F(CommandLineTest, LaterSwitchesOverwriteEarlierOnes) {
  Apply({"/C1", "/PA:", "/M1", "/C3", "/PB:", "/M2"});
  EXPECT_EQ(Config().ComPort, 3);
  EXPECT_EQ(Config().DropFilePath, "B:\\");
  EXPECT_EQ(Config().ControlFileSuffix, "2");
}

TEST_F(CommandLineTest, CallerDescriptorAndConnectBackAddress) {
  Apply({"/D5"});
  EXPECT_EQ(Config().CallerFd, 5);
  Apply({"/d0"});
  EXPECT_EQ(Config().CallerFd, 0);
  EXPECT_EQ(Config().ConnectBack, "");

  struct Case {
    std::string parameter;
    std::string address;
  } cases[] = {
      {"/S5000", "127.0.0.1:5000"},
      {"/s127.0.0.2:23", "127.0.0.2:23"},
      {"/SBbs.Example.Org:2323", "Bbs.Example.Org:2323"},  // a name keeps its case
      {"/S[::1]:5000", "[::1]:5000"},
  };
  for (const Case& c : cases) {
    Apply({c.parameter});
    EXPECT_EQ(Config().ConnectBack, c.address) << c.parameter;
  }
}

TEST_F(CommandLineTest, DescriptorThatIsNoNumberEndsTheDoor) {
  for (std::string value : {"/D", "/D-1", "/Dfive", "/D5x", "/D99999999999"}) {
    SetCommandLine({value});
    try {
      ApplyCommandLineSwitches();
      ADD_FAILURE() << value << " was taken";
    } catch (const platform::ProgramEnd& end) {
      EXPECT_EQ(end.exit_code, EBADF) << value;
    }
    EXPECT_EQ(Config().CallerFd, -1) << value;
  }
  platform::SetEndMessage("");
}

TEST_F(CommandLineTest, OtherParametersChangeNothing) {
  Apply({"5", "/", "/X19200", "/Z", "C2"});
  const DoorConfig& s = Config();
  EXPECT_EQ(s.ComPort, 0);
  EXPECT_EQ(s.Node, 1);
  EXPECT_EQ(s.LockedBaud, 0);
  EXPECT_EQ(s.DropFilePath, "");
  EXPECT_EQ(s.ControlFileSuffix, "");
  EXPECT_FALSE(s.LocalRip || s.LocalScreenOff || s.NetworkTimeSlice);
}

}  // namespace
}  // namespace kiv::door
