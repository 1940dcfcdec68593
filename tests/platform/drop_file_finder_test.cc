#include "platform/drop_file_finder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace kiv::platform {
namespace {

using kiv::testing::TempDir;

// Sets a file's modification time to `seconds` after the epoch.
void WrittenAt(const std::string& path, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(DropFileFinder, TheFolderIsTakenAsGivenAndTheNameInAnyCase) {
  // Two nodes whose folders differ only in case, each with its caller's file.
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "Node1").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir / "node1").c_str(), 0700), 0);
  dir.WriteFile("Node1/DOOR.SYS", "first\r\n");
  dir.WriteFile("node1/door.sys", "second\r\n");

  DropFileChoice choice = FindDropFile(dir.path() + "/node1/", "DOOR.SYS");
  EXPECT_EQ(choice.path, dir.path() + "/node1/door.sys");
  EXPECT_TRUE(choice.other.empty());
  EXPECT_EQ(FindDropFile(dir.path() + "/Node1", "door.sys").path, dir.path() + "/Node1/DOOR.SYS");
  // A folder that is there only in another case is not there.
  EXPECT_EQ(FindDropFile(dir.path() + "/NODE1/", "DOOR.SYS").path, "");
  EXPECT_EQ(FindDropFile(dir.path() + "/node1/", "DOOR32.SYS").path, "");
  EXPECT_EQ(FindDropFile(dir.path() + "/none/", "DOOR.SYS").path, "");
}

TEST(DropFileFinder, AmongCaseTwinsTheNewestIsTaken) {
  struct Case {
    std::vector<std::string> names;  // written in this order, a second apart
    std::vector<time_t> times;
    std::string wanted;
    std::string taken;
    std::vector<std::string> other;
  } cases[] = {
      // A stale DOOR.SYS beside the fresh door.sys of this call, and the other way.
      {{"DOOR.SYS", "door.sys"}, {1000, 2000}, "DOOR.SYS", "door.sys", {"DOOR.SYS"}},
      {{"DOOR.SYS", "door.sys"}, {2000, 1000}, "DOOR.SYS", "DOOR.SYS", {"door.sys"}},
      // Written in the same instant: the exact name, then byte order.
      {{"door.sys", "DOOR.SYS", "Door.Sys"}, {1000, 1000, 1000}, "DOOR.SYS", "DOOR.SYS",
       {"Door.Sys", "door.sys"}},
      {{"door.sys", "Door.Sys"}, {1000, 1000}, "DOOR.SYS", "Door.Sys", {"door.sys"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.front() + " at " + std::to_string(c.times.front()));
    TempDir dir;
    for (size_t i = 0; i < c.names.size(); ++i) {
      dir.WriteFile(c.names[i], c.names[i]);
      WrittenAt(dir / c.names[i], c.times[i]);
    }
    const DropFileChoice choice = FindDropFile(dir.path(), c.wanted);
    EXPECT_EQ(choice.path, dir / c.taken);
    EXPECT_EQ(choice.other, c.other);
  }
}

TEST(DropFileFinder, DosFoldersTheCurrentDirectoryAndDirectoriesOfTheName) {
  TempDir dir;
  dir.Enter();
  ASSERT_EQ(mkdir("Drop", 0700), 0);
  ASSERT_EQ(mkdir("Drop/DOOR.SYS", 0700), 0);  // a directory is no drop file
  EXPECT_EQ(FindDropFile("Drop\\", "DOOR.SYS").path, "");
  dir.WriteFile("Drop/door.sys", "");
  EXPECT_EQ(FindDropFile("C:Drop\\", "DOOR.SYS").path, "Drop/door.sys");
  EXPECT_EQ(FindDropFile("DROP\\", "DOOR.SYS").path, "");
  dir.WriteFile("Chain.TXT", "");
  EXPECT_EQ(FindDropFile("", "chain.txt").path, "Chain.TXT");
}

}  // namespace
}  // namespace kiv::platform
