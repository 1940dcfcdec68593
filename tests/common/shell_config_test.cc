// kiv.dat: the 264-byte settings record, byte for byte.
#include "common/shell_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/failing_disk.h"
#include "tests/support/test_support.h"

namespace kiv::common {
namespace {

using kiv::testing::KivDatBytes;

ino_t Inode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

TEST(ShellConfig, DefaultsAreThoseOfAFreshInstallation) {
  ShellConfig config;
  EXPECT_EQ(config.BaseUserDir, "users\\");
  EXPECT_EQ(config.Reserved, 0);
  EXPECT_EQ(config.MaxUserSize, 10000000);
  EXPECT_EQ(config.LogUsers, 1);
  EXPECT_EQ(config.NextUserId, 1);
}

TEST(ShellConfig, EncodesAndDecodesFieldByField) {
  ShellConfig config{"C:\\BBS\\USERS\\", 0xA5, -2, 0, 0xBEEF};
  platform::Record record = EncodeShellConfig(config);
  std::string expected = KivDatBytes("C:\\BBS\\USERS\\", 0xA5, -2, 0, 0xBEEF);
  EXPECT_EQ(std::string(record.begin(), record.end()), expected);
  EXPECT_EQ(DecodeShellConfig(record), config);
}

TEST(ShellConfig, LoadsRecordZeroAndIgnoresBytesAfterTheText) {
  kiv::testing::TempDir dir;
  dir.Enter();
  std::string bytes = KivDatBytes("users\\", 7, 5000, 1, 42);
  bytes.replace(10, 5, "junk!");  // after the 6-character text: not significant
  dir.WriteFile("kiv.dat", bytes + KivDatBytes("other\\", 0, 1, 0, 9));
  ShellConfig config;
  ASSERT_EQ(LoadShellConfig("KIV.DAT", config), ConfigLoad::kLoaded);
  EXPECT_EQ(config, (ShellConfig{"users\\", 7, 5000, 1, 42}));
}

TEST(ShellConfig, MissingOrShortFileIsNotLoaded) {
  kiv::testing::TempDir dir;
  dir.Enter();
  ShellConfig config{"keep\\", 0, 1, 0, 3};
  EXPECT_EQ(LoadShellConfig("kiv.dat", config), ConfigLoad::kNotOpenable);
  EXPECT_FALSE(dir.Exists("kiv.dat"));
  for (size_t size : {0, 10, 263}) {
    dir.WriteFile("kiv.dat", std::string(size, '\x01'));
    EXPECT_EQ(LoadShellConfig("kiv.dat", config), ConfigLoad::kTooShort) << size;
  }
  EXPECT_EQ(config, (ShellConfig{"keep\\", 0, 1, 0, 3}));
}

TEST(ShellConfig, SaveCreatesOrOverwritesRecordZeroOnly) {
  kiv::testing::TempDir dir;
  dir.Enter();
  ASSERT_TRUE(SaveShellConfig("kiv.dat", ShellConfig{}));
  EXPECT_EQ(dir.ReadFile("kiv.dat"), KivDatBytes("users\\", 0, 10000000, 1, 1));

  std::string second = KivDatBytes("second\\", 1, 2, 3, 4);
  dir.WriteFile("kiv.dat", KivDatBytes("old-and-longer\\", 0, 1, 1, 1) + second);
  ino_t before = Inode(dir / "kiv.dat");
  ASSERT_TRUE(SaveShellConfig("kiv.dat", ShellConfig{"new\\", 9, 77, 0, 65535}));
  EXPECT_EQ(dir.ReadFile("kiv.dat"), KivDatBytes("new\\", 9, 77, 0, 65535) + second);
  // In place: a registration writes no file beside kiv.dat.
  EXPECT_EQ(Inode(dir / "kiv.dat"), before);
}

// The sysop's save replaces kiv.dat whole, with the same bytes as writing
// record 0 in place would leave; when it fails the old kiv.dat is there as it
// was, with nothing beside it.
TEST(ShellConfig, TheSysopsSaveReplacesTheFileAndAFailedOneLeavesIt) {
  kiv::testing::TempDir dir;
  dir.Enter();
  std::string second = KivDatBytes("second\\", 1, 2, 3, 4);
  std::string old = KivDatBytes("old\\", 0, 1, 1, 42) + second;
  dir.WriteFile("kiv.dat", old);
  ino_t before = Inode(dir / "kiv.dat");
  ShellConfig config{"new\\", 0, 77, 0, 1};
  {
    kiv::testing::FailingDisk disk;
    disk.FailCall(3, ENOSPC);  // the rename
    EXPECT_FALSE(SaveSysopSettings("kivuser.dat", "kiv.dat", config));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(disk.calls(), (std::vector<std::string>{"Create", "Write", "Sync", "Rename"}));
  }
  EXPECT_EQ(dir.ReadFile("kiv.dat"), old);
  EXPECT_FALSE(dir.Exists("kiv.dat.new"));

  ASSERT_TRUE(SaveSysopSettings("kivuser.dat", "kiv.dat", config));
  EXPECT_EQ(dir.ReadFile("kiv.dat"), KivDatBytes("new\\", 0, 77, 0, 42) + second);
  EXPECT_NE(Inode(dir / "kiv.dat"), before);
  EXPECT_FALSE(dir.Exists("kiv.dat.new"));
}

}  // namespace
}  // namespace kiv::common
