// MakeDirPath: every directory along a path entered or made, ending in the last.
#include "shell/make_dir_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/dos_files.h"
#include "tests/support/test_support.h"

namespace kiv::shell {
namespace {

namespace fs = std::filesystem;

class MakeDirPathTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_.Enter(); }
  std::string Here() { return fs::current_path().string(); }
  std::string Real(const std::string& name) {
    return fs::canonical(dir_.path()).string() + "/" + name;
  }
  kiv::testing::TempDir dir_;
};

TEST_F(MakeDirPathTest, RelativePathsAreTakenBelowTheCurrentDirectory) {
  const char* paths[] = {"users\\7", "users\\8\\", "users/9", "C:users\\10"};
  const char* made[] = {"users/7", "users/8", "users/9", "users/10"};
  for (size_t i = 0; i < std::size(paths); ++i) {
    fs::current_path(dir_.path());
    EXPECT_TRUE(MakeDirPath(paths[i])) << paths[i];
    EXPECT_EQ(Here(), Real(made[i])) << paths[i];
  }
}

TEST_F(MakeDirPathTest, ExistingDirectoriesAreEnteredWithoutRegardToCase) {
  fs::create_directories(dir_ / "USERS/12");
  EXPECT_TRUE(MakeDirPath("users\\12\\"));
  EXPECT_EQ(Here(), Real("USERS/12"));
  EXPECT_FALSE(fs::exists(dir_ / "users"));
}

TEST_F(MakeDirPathTest, PathsFromTheRootAreAbsolute) {
  fs::create_directories(dir_ / "elsewhere");
  fs::current_path(dir_ / "elsewhere");
  std::string absolute = dir_.path() + "/bbs/users/3";
  EXPECT_TRUE(MakeDirPath(absolute));
  EXPECT_EQ(Here(), Real("bbs/users/3"));
  fs::current_path(dir_ / "elsewhere");
  EXPECT_TRUE(MakeDirPath("C:" + dir_.path() + "\\bbs\\users\\4\\"));  // the drive is dropped
  EXPECT_EQ(Here(), Real("bbs/users/4"));
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere/bbs"));
}

TEST_F(MakeDirPathTest, FailureLeavesTheProcessShortOfTheTarget) {
  dir_.WriteFile("plain", "a file, not a directory");
  errno = 0;
  EXPECT_FALSE(MakeDirPath("plain\\5"));
  EXPECT_NE(errno, 0);
  EXPECT_NE(Here(), Real("plain/5"));
}

}  // namespace
}  // namespace kiv::shell
