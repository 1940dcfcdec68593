#include "platform/file_replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/failing_disk.h"
#include "tests/support/test_support.h"

namespace kiv::platform {
namespace {

namespace fs = std::filesystem;
using kiv::testing::FailingDisk;
using kiv::testing::TempDir;

class FileReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_.Enter(); }

  // The name as a DOS program gives it: an existing file is found whatever its case.
  bool Replace(const std::string& bytes, const std::string& name = "KIV.DAT") {
    return ReplaceFile(name, bytes.data(), bytes.size());
  }

  // The folder's names: the file and nothing beside it.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
};

const std::string kOld(264, 'o');
const std::string kNew = std::string(200, 'n') + std::string(64, 'N');

TEST_F(FileReplaceTest, TheFileHoldsTheNewBytesWithItsModeAndNothingBesideIt) {
  dir_.WriteFile("kiv.dat", kOld);
  fs::permissions(dir_ / "kiv.dat", fs::perms(0604));
  ASSERT_TRUE(Replace(kNew));
  EXPECT_EQ(dir_.ReadFile("kiv.dat"), kNew);
  EXPECT_EQ(fs::status(dir_ / "kiv.dat").permissions(), fs::perms(0604));
  EXPECT_EQ(Names(), std::vector<std::string>{"kiv.dat"});

  // A first file is made under the name asked for; a temporary that a killed
  // replace left behind is removed.
  fs::remove(dir_ / "kiv.dat");
  dir_.WriteFile("KIV.DAT.new", "stale");
  ASSERT_TRUE(Replace(kOld));
  EXPECT_EQ(Names(), std::vector<std::string>{"KIV.DAT"});
  EXPECT_EQ(dir_.ReadFile("KIV.DAT"), kOld);
}

TEST_F(FileReplaceTest, TheOwnerAndGroupCarryOverWhereTheProcessMayGiveThem) {
  if (geteuid() != 0) GTEST_SKIP() << "only root gives a file to another user";
  dir_.WriteFile("kiv.dat", kOld);
  ASSERT_EQ(chown((dir_ / "kiv.dat").c_str(), 65534, 65534), 0);
  ASSERT_TRUE(Replace(kNew));
  struct stat st;
  ASSERT_EQ(stat((dir_ / "kiv.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
}

TEST_F(FileReplaceTest, ALinkStaysALinkToTheReplacedFile) {
  fs::create_directory(dir_ / "elsewhere");
  dir_.WriteFile("elsewhere/kiv.dat", kOld);
  fs::create_symlink("elsewhere/kiv.dat", dir_ / "kiv.dat");
  ASSERT_TRUE(Replace(kNew));
  EXPECT_TRUE(fs::is_symlink(dir_ / "kiv.dat"));
  EXPECT_EQ(dir_.ReadFile("elsewhere/kiv.dat"), kNew);
  EXPECT_EQ(Names(), (std::vector<std::string>{"elsewhere", "kiv.dat"}));
  EXPECT_FALSE(dir_.Exists("elsewhere/kiv.dat.new"));
}

// Every call of a replace fails in turn, writes cut short as on a filling
// disk so that there are several: until the rename the old file (or none) is
// there whole, after it the new one; never the temporary.
TEST_F(FileReplaceTest, AFailureAtEachStepLeavesAWholeFileAndNoTemporary) {
  for (std::optional<std::string> old :
       {std::optional<std::string>(kOld), std::optional<std::string>()}) {
    size_t steps = 0;
    for (bool done = false; !done; ++steps) {
      SCOPED_TRACE("old file: " + std::string(old ? "yes" : "no") + ", call " +
                   std::to_string(steps) + " fails");
      fs::remove(dir_ / "kiv.dat");
      if (old) dir_.WriteFile("kiv.dat", *old);
      FailingDisk disk;
      disk.CutWritesTo(100);
      disk.FailCall(steps, EIO);
      errno = 0;
      done = Replace(kNew, "kiv.dat");
      if (done) {
        EXPECT_EQ(dir_.ReadFile("kiv.dat"), kNew);
        EXPECT_EQ(disk.calls().size(), steps);
        EXPECT_EQ(disk.calls(), (std::vector<std::string>{"Create", "Write", "Write", "Write",
                                                          "Sync", "Rename", "Sync"}));
        continue;
      }
      EXPECT_EQ(errno, EIO);
      bool renamed = steps > 5;  // the folder's sync
      std::optional<std::string> expected = renamed ? kNew : old;
      EXPECT_EQ(dir_.Exists("kiv.dat") ? dir_.ReadFile("kiv.dat") : std::optional<std::string>(),
                expected);
      EXPECT_EQ(Names(), (old || renamed ? std::vector<std::string>{"kiv.dat"}
                                         : std::vector<std::string>{}));
    }
    EXPECT_EQ(steps, 8u);
  }
}

TEST_F(FileReplaceTest, AFullDiskReportsItsErrno) {
  dir_.WriteFile("kiv.dat", kOld);
  FailingDisk disk;
  disk.CutWritesTo(10);
  disk.FailCall(2, ENOSPC);  // the second write
  EXPECT_FALSE(Replace(kNew));
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(dir_.ReadFile("kiv.dat"), kOld);
  EXPECT_EQ(Names(), std::vector<std::string>{"kiv.dat"});
}

TEST_F(FileReplaceTest, ADirectoryInTheTemporarysPlaceIsLeftAndSoIsTheOldFile) {
  dir_.WriteFile("kiv.dat", kOld);
  fs::create_directory(dir_ / "kiv.dat.new");
  dir_.WriteFile("kiv.dat.new/inside", "x");  // not a temporary: left alone
  EXPECT_FALSE(Replace(kNew));
  EXPECT_EQ(dir_.ReadFile("kiv.dat"), kOld);
  EXPECT_TRUE(dir_.Exists("kiv.dat.new/inside"));
}

}  // namespace
}  // namespace kiv::platform
