// The caller's allowance: the tree's size and the limit handed to the engine.
#include "shell/upload_quota.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_support.h"

namespace kiv::shell {
namespace {

namespace fs = std::filesystem;

TEST(UploadQuotaTest, TreeSizeCountsHomeUploadsAndHiddenFilesAndSurvivesALoop) {
  kiv::testing::TempDir dir;
  dir.WriteFile("A.TXT", std::string(100, 'a'));
  dir.WriteFile(".hidden", std::string(10, 'h'));
  fs::create_directories(dir / "UPLOADS/DEEP");
  dir.WriteFile("UPLOADS/B.ZIP", std::string(1000, 'b'));
  dir.WriteFile("UPLOADS/DEEP/C", std::string(5, 'c'));
  EXPECT_EQ(TreeSize(dir.path()), 1115);
  // A link back up is followed a few levels at most, not for ever.
  fs::create_directory_symlink("..", dir / "UPLOADS/UP");
  EXPECT_GE(TreeSize(dir.path()), 1115 * 2);
  EXPECT_EQ(TreeSize(dir / "MISSING"), 0);
}

TEST(UploadQuotaTest, TheLimitIsWhatIsLeftOfMaxUserSizeUnlessQuotaIsOff) {
  struct Case {
    bool on;
    int64_t max, used, allowance;
    bool reserve;
  };
  const Case cases[] = {
      {true, 10000, 2500, 7500, true},
      {true, 10000, 12000, 0, true},  // already over: nothing more
      {false, 10000, 2500, -1, false},
  };
  for (const Case& c : cases) {
    const zmodem::UploadLimit limit = CallerUploadLimit(c.on, c.max, c.used);
    EXPECT_EQ(limit.allowance, c.allowance) << c.used;
    EXPECT_EQ(limit.keep_reserve, c.reserve) << c.used;
  }
}

}  // namespace
}  // namespace kiv::shell
