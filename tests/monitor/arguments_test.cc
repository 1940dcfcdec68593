// kivmon's command line and the socket names it finds sessions by.
#include "monitor/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_support.h"

namespace kiv::monitor {
namespace {

TEST(ArgumentsTest, WordsGiveTheNodeAndTheFolders) {
  struct Case {
    std::vector<std::string_view> words;
    std::optional<int> node;
    std::string folder;
  };
  for (const Case& c : {Case{{}, std::nullopt, "./run"},
                        Case{{"3"}, 3, "./run"},
                        Case{{"-d", "/bbs/kiv", "65535"}, 65535, "/bbs/kiv/run"},
                        Case{{"-d", "/bbs/kiv", "-m", "mon"}, std::nullopt, "/bbs/kiv/mon"},
                        Case{{"-m", "/var/run/kiv", "-d", "/bbs/kiv", "2"}, 2, "/var/run/kiv"}}) {
    Arguments arguments;
    std::string why;
    ASSERT_TRUE(ParseArguments(c.words, arguments, why)) << why;
    EXPECT_EQ(arguments.node, c.node);
    EXPECT_EQ(SocketFolder(arguments), c.folder);
  }
}

TEST(ArgumentsTest, WordsThatDoNotFitSayWhy) {
  struct Case {
    std::vector<std::string_view> words;
    std::string why;
  };
  for (const Case& c : {Case{{"0"}, "not a node number: 0"},
                        Case{{"65536"}, "not a node number: 65536"},
                        Case{{"1x"}, "not a node number: 1x"},
                        Case{{"1", "2"}, "one node at a time"},
                        Case{{"-d"}, "-d needs a directory"},
                        Case{{"-m", ""}, "-m needs a directory"},
                        Case{{"-x"}, "unknown option -x"}}) {
    Arguments arguments;
    std::string why;
    EXPECT_FALSE(ParseArguments(c.words, arguments, why));
    EXPECT_EQ(why, c.why);
  }
}

TEST(ArgumentsTest, SocketNamesAndNodesGoBothWays) {
  EXPECT_EQ(SocketPath("/bbs/run", 12), "/bbs/run/node12.sock");
  EXPECT_EQ(NodeOfSocketName("node12.sock"), 12);
  EXPECT_EQ(NodeOfSocketName("node65535.sock"), 65535);
  for (std::string_view other : {"node.sock", "node012.sock", "node0.sock", "node1.sock.old",
                                 "node1x.sock", "xnode1.sock", "node99999.sock"}) {
    EXPECT_EQ(NodeOfSocketName(other), std::nullopt) << other;
  }
}

// The door reads MONITORDIR from its control file; kivmon, given only the
// door directory, must find the sockets where the door put them.
TEST(ArgumentsTest, TheControlFilesMonitorDirIsFoundAsTheDoorReadsIt) {
  struct Case {
    const char* what;
    const char* file;  // nullptr: no kiv.cfg at all
    std::string folder;
  };
  const Case cases[] = {
      {"no control file", nullptr, ""},
      {"no MONITORDIR", "FOSSIL\r\nBBSTYPE DOORSYS\r\n", ""},
      {"tabs, any case, the case of the path kept", "monitordir\t/var/run/Kiv Nodes \r\n",
       "/var/run/Kiv Nodes"},
      {"the last one counts", "MONITORDIR one\nMONITORDIR two\n", "two"},
      {"comments count for nothing", "MONITORDIR one\n;MONITORDIR two\n ;MONITORDIR three\n",
       "one"},
      {"a byte-order mark on line 1", "\xEF\xBB\xBFMONITORDIR /srv/mon\n", "/srv/mon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kiv::testing::TempDir door;
    if (c.file) door.WriteFile("kiv.cfg", c.file);
    EXPECT_EQ(ControlFileMonitorDir(door.path()), c.folder);
  }
}

// kivmon in the wrong directory says what is missing instead of listing no
// sessions; a folder of its own (-m, absolute) needs no door directory.
TEST(ArgumentsTest, AMissingDoorDirectoryIsNamed) {
  kiv::testing::TempDir door;
  Arguments arguments;
  arguments.door_dir = door.path();
  EXPECT_EQ(MissingDoorText(arguments), "kivmon: " + door.path() +
                                            " is no door directory: it holds no kiv.cfg, "
                                            "mirvox.ctl, kiv.dat or kivuser.dat (-d DIR names "
                                            "the door directory)");
  arguments.monitor_dir = "run";
  EXPECT_NE(MissingDoorText(arguments), std::nullopt);
  arguments.monitor_dir = "/var/run/kiv";
  EXPECT_EQ(MissingDoorText(arguments), std::nullopt);

  arguments = Arguments();
  arguments.door_dir = door / "gone";
  EXPECT_EQ(MissingDoorText(arguments),
            "kivmon: no door directory " + door.path() + "/gone: No such file or directory");
  for (std::string door_file : {"Kiv.Cfg", "mirvox.ctl", "kiv.dat", "KIVUSER.DAT"}) {
    kiv::testing::TempDir other;
    other.WriteFile(door_file, "");
    arguments.door_dir = other.path();
    EXPECT_EQ(MissingDoorText(arguments), std::nullopt) << door_file;
  }
}

}  // namespace
}  // namespace kiv::monitor
