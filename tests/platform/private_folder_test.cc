// The monitor's folder is trusted only when nobody but this user can change
// what is in it; anything else is named for what it is.
#include "platform/private_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/local_user.h"
#include "tests/support/test_support.h"

namespace kiv::platform {
namespace {

TEST(PrivateFolderTest, OnlyAFolderOfThisUserThatNobodyElseMayWriteInPasses) {
  testing::TempDir dir;
  const std::string folder = dir / "run";
  struct Case {
    mode_t mode;
    std::string fault;  // after the folder's path; empty: trusted
  };
  const Case cases[] = {
      {0700, ""},
      {0755, ""},  // others may look, but not put a socket there
      {0500, ""},
      {0777, " may be written by its group and others (mode 0777)"},
      {0770, " may be written by its group (mode 0770)"},
      {0703, " may be written by others (mode 0703)"},
      {01777, " may be written by its group and others (mode 1777)"},  // /tmp's way
  };
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    EXPECT_EQ(PrivateFolderFault(folder), c.fault.empty() ? "" : folder + c.fault);
  }
}

TEST(PrivateFolderTest, ALinkAFileAndNothingAreNamed) {
  testing::TempDir dir;
  ASSERT_EQ(mkdir((dir / "private").c_str(), 0700), 0);
  ASSERT_EQ(symlink("private", (dir / "link").c_str()), 0);
  dir.WriteFile("file", "");
  EXPECT_EQ(PrivateFolderFault(dir / "link"), dir / "link is a symbolic link");
  EXPECT_EQ(PrivateFolderFault(dir / "file"), dir / "file is not a folder");
  EXPECT_EQ(PrivateFolderFault(dir / "none"), dir / "none: No such file or directory");
}

TEST(PrivateFolderTest, AFolderOfAnotherUserIsNamedWithItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  testing::TempDir dir;
  const std::string folder = dir / "run";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  EXPECT_EQ(PrivateFolderFault(folder),
            folder + " belongs to " + UserText(65534) + ", not to " + UserText(0));
  EXPECT_EQ(UserText(0), "root (uid 0)");
  EXPECT_EQ(UserText(4'000'000'000u), "uid 4000000000");
}

}  // namespace
}  // namespace kiv::platform
