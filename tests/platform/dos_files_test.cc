#include "platform/dos_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "tests/support/test_support.h"

namespace kiv::platform {
namespace {

namespace fs = std::filesystem;
using kiv::testing::TempDir;

constexpr uint8_t kAllEntries =
    attr::kReadOnly | attr::kHidden | attr::kSystem | attr::kDirectory | attr::kArchive;

using kiv::testing::LocalTime;

std::string DosForm(std::string host) {
  for (char& c : host)
    if (c == '/') c = '\\';
  return host;
}

std::vector<std::string> Names(const std::vector<DirEntry>& entries) {
  std::vector<std::string> names;
  for (const DirEntry& e : entries) names.push_back(e.name);
  return names;
}

const DirEntry* Find(const std::vector<DirEntry>& entries, const std::string& name) {
  for (const DirEntry& e : entries)
    if (e.name == name) return &e;
  return nullptr;
}

class DosFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Enter();
    fs::create_directory(dir_ / "Sub");
    dir_.WriteFile("Report.txt", "12345");
    dir_.WriteFile("Sub/Notes.Txt", "n");
  }
  TempDir dir_;
};

TEST_F(DosFilesTest, HostPathFindsExistingNamesWithoutRegardToCase) {
  struct Case {
    std::string dos, host;
  } cases[] = {
      {"REPORT.TXT", "Report.txt"},
      {"report.txt", "Report.txt"},
      {"Report.txt", "Report.txt"},
      {"C:REPORT.TXT", "Report.txt"},
      {"sub\\NOTES.TXT", "Sub/Notes.Txt"},
      {"C:SUB/notes.txt", "Sub/Notes.Txt"},
      {"sub\\\\notes.txt", "Sub/Notes.Txt"},
      {".\\SUB\\..\\report.TXT", "./Sub/../Report.txt"},
      // New names are made as given, and so is everything after them.
      {"NewFile.TXT", "NewFile.TXT"},
      {"sub\\NEW.DAT", "Sub/NEW.DAT"},
      {"Missing\\sub\\Report.txt", "Missing/sub/Report.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(HostPath(c.dos), c.host) << c.dos;
}

TEST_F(DosFilesTest, HostPathOfAbsolutePaths) {
  std::string root = dir_.path();
  EXPECT_EQ(HostPath("C:" + DosForm(root) + "\\SUB\\NOTES.TXT"), root + "/Sub/Notes.Txt");
  EXPECT_EQ(HostPath(DosForm(root) + "\\report.txt"), root + "/Report.txt");
  EXPECT_EQ(HostPath(root + "/new"), root + "/new");
  EXPECT_EQ(HostPath("\\"), "/");
  EXPECT_EQ(HostPath("C:\\"), "/");
}

TEST_F(DosFilesTest, HostPathPrefersTheExactName) {
  dir_.WriteFile("a.txt", "lower");
  dir_.WriteFile("A.TXT", "upper");
  EXPECT_EQ(HostPath("a.txt"), "a.txt");
  EXPECT_EQ(HostPath("A.TXT"), "A.TXT");
  // Neither is exact: the choice is stable, the smaller name in byte order.
  EXPECT_EQ(HostPath("A.txt"), "A.TXT");
}

TEST_F(DosFilesTest, DirectoryAndFileOperationsGoThroughTheDosView) {
  ASSERT_TRUE(MakeDirectory("NewDir"));
  EXPECT_TRUE(fs::is_directory(dir_ / "NewDir"));
  // Already a directory is success; a file or a link in the name's place is not.
  EXPECT_TRUE(MakeDirectory("NEWDIR"));
  dir_.WriteFile("taken", "x");
  fs::create_directory_symlink(dir_ / "NewDir", dir_ / "link");
  for (const char* name : {"taken", "link"}) {
    errno = 0;
    EXPECT_FALSE(MakeDirectory(name)) << name;
    EXPECT_EQ(errno, EEXIST) << name;
  }

  ASSERT_TRUE(ChangeDirectory("newdir"));
  EXPECT_EQ(CurrentDirectory(), fs::canonical(dir_ / "NewDir").string());
  ASSERT_TRUE(ChangeDirectory(".."));
  EXPECT_FALSE(ChangeDirectory("nowhere"));
  EXPECT_EQ(errno, ENOENT);

  ASSERT_TRUE(RenameFile("REPORT.TXT", "Other.Txt"));
  EXPECT_EQ(dir_.ReadFile("Other.Txt"), "12345");
  EXPECT_FALSE(dir_.Exists("Report.txt"));

  // A rename never replaces an existing file.
  EXPECT_FALSE(RenameFile("other.txt", "SUB\\notes.txt"));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(dir_.ReadFile("Sub/Notes.Txt"), "n");

  ASSERT_TRUE(RemoveFile("OTHER.TXT"));
  EXPECT_FALSE(dir_.Exists("Other.Txt"));
  EXPECT_FALSE(RemoveFile("OTHER.TXT"));
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(DosFilesTest, IsDirectoryAndIsReadableFile) {
  ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0666), 0);
  struct Case {
    std::string path;
    bool directory, readable;
  } cases[] = {
      {"REPORT.TXT", false, true}, {"sub", true, false},           {"SUB\\NOTES.TXT", false, true},
      {"missing", false, false},   {"*.TXT", false, false},        {"REPORT.TX?", false, false},
      {"pipe", false, false},      {"sub\\missing", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsDirectory(c.path), c.directory) << c.path;
    EXPECT_EQ(IsReadableFile(c.path), c.readable) << c.path;
  }
}

// The DOS search's rules: base and extension apart, "*" to the end of its
// part, a "?" past a part's end matching nothing.
TEST(WildcardMatchTest, DosPatterns) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "REPORT.TXT", true},
      {"*.*", "README", true},
      {"*.*", "a.b.c", true},
      {"*.*", ".", true},
      {"*.*", "..", true},
      {"*", "notes.txt", true},
      {"*", "README", true},
      {"*.TXT", "notes.txt", true},
      {"*.TXT", "NOTES.TXT", true},
      {"*.TXT", "notes.txt.bak", false},
      {"*.TXT", "notes.bak.txt", true},  // the extension follows the last "."
      {"*.TXT", "TXT", false},
      {"*.TXT", ".", false},
      {"*.TXT", ".txt", true},
      // "*." is the names without an extension.
      {"*.", "README", true},
      {"*.", "noext.", true},
      {"*.", "REPORT.TXT", false},
      {"*.", ".", true},
      {"*.", "..", true},
      {"*.", ".hidden", false},
      // "?" is one character, or none past the end of its part.
      {"A?C", "abc", true},
      {"A?C", "AXC", true},
      {"A?C", "ac", false},
      {"A?C", "abbc", false},
      {"A?C", "abc.txt", false},
      {"A?.TXT", "A.TXT", true},
      {"A?.TXT", "AB.TXT", true},
      {"A?.TXT", "ABC.TXT", false},
      {"?A.TXT", "A.TXT", false},
      {"A??.T??", "a.t", true},
      {"A?", "A.T", false},
      {"??", "..", true},
      {"?", "..", false},
      // "*" is the rest of its part: what follows it there is never looked at.
      {"A*B.TXT", "AXYZ.TXT", true},
      {"A*B.TXT", "AXYZ.DOC", false},
      {"*.T*X", "a.TQQ", true},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXbY", true},
      {"a*b*c", "bac", false},
      {"*X*", "abcd", true},
      {"node*.sock", "node12.sock", true},
      {"node*.sock", "node1.sock.old", false},
      {"README", "readme", true},
      {"README", "README.TXT", false},
      {"README.*", "README", true},
      {"README.*", "README.TXT", true},
      {"README.*", "READMEX", false},
      {"A.B.*", "a.b.c", true},
      {"", "a", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

class FindFilesTest : public DosFilesTest {
 protected:
  void SetUp() override {
    DosFilesTest::SetUp();
    dir_.WriteFile(".hidden", "h");
    dir_.WriteFile("noext", "");
    fs::create_directory(dir_ / ".git");
  }
};

TEST_F(FindFilesTest, ListsDotsFirstThenNamesInOrderWithTheirAttributes) {
  std::vector<DirEntry> found;
  ASSERT_TRUE(FindFiles("*.*", kAllEntries, found));
  EXPECT_EQ(Names(found),
            (std::vector<std::string>{".", "..", ".git", ".hidden", "Report.txt", "Sub", "noext"}));
  struct Want {
    std::string name;
    uint8_t attributes;
    int64_t size;
  } wants[] = {
      {".", attr::kDirectory, 0},
      {"..", attr::kDirectory, 0},
      {".git", attr::kDirectory | attr::kHidden, 0},
      {".hidden", attr::kArchive | attr::kHidden, 1},
      {"Report.txt", attr::kArchive, 5},
      {"Sub", attr::kDirectory, 0},
      {"noext", attr::kArchive, 0},
  };
  for (const Want& w : wants) {
    const DirEntry* e = Find(found, w.name);
    ASSERT_NE(e, nullptr) << w.name;
    EXPECT_EQ(e->attributes, w.attributes) << w.name;
    EXPECT_EQ(e->size, w.size) << w.name;
  }
}

TEST_F(FindFilesTest, SearchRulesAndPatterns) {
  struct Case {
    std::string filespec;
    uint8_t mask;
    std::vector<std::string> names;
  } cases[] = {
      // Ordinary files always; hidden and directory entries only when asked for.
      {"*.*", attr::kArchive, {"Report.txt", "noext"}},
      {"*.*", attr::kHidden, {".hidden", "Report.txt", "noext"}},
      {"*.*", attr::kDirectory, {".", "..", "Report.txt", "Sub", "noext"}},
      {"*.TXT", kAllEntries, {"Report.txt"}},
      {"report.txt", kAllEntries, {"Report.txt"}},
      {"*", attr::kArchive, {"Report.txt", "noext"}},
      {"*.", kAllEntries, {".", "..", "Sub", "noext"}},
      {"sub\\*.*", kAllEntries, {".", "..", "Notes.Txt"}},
      {"C:" + DosForm(dir_.path()) + "\\SUB\\*.txt", kAllEntries, {"Notes.Txt"}},
      {"*.DAT", kAllEntries, {}},
  };
  for (const Case& c : cases) {
    std::vector<DirEntry> found;
    ASSERT_TRUE(FindFiles(c.filespec, c.mask, found)) << c.filespec;
    EXPECT_EQ(Names(found), c.names) << c.filespec << " mask " << int{c.mask};
  }
}

TEST_F(FindFilesTest, MissingDirectoryFailsWithErrno) {
  std::vector<DirEntry> found;
  EXPECT_FALSE(FindFiles("nowhere\\*.*", kAllEntries, found));
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(FindFilesTest, DateIsTheModificationTimeInDosForm) {
  timespec times[2] = {{LocalTime(1995, 3, 7, 10, 0, 9), 0}, {LocalTime(1995, 3, 7, 10, 0, 9), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / "Report.txt").c_str(), times, 0), 0);
  std::vector<DirEntry> found;
  ASSERT_TRUE(FindFiles("REPORT.TXT", attr::kArchive, found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].dos_time, 0x1E675004u);  // 03/07/1995 10:00:08
}

TEST_F(FindFilesTest, FileThatMayNotBeWrittenIsReadOnly) {
  dir_.WriteFile("ro.txt", "r");
  ASSERT_EQ(chmod((dir_ / "ro.txt").c_str(), 0444), 0);
  if (geteuid() == 0) GTEST_SKIP() << "root may write a 0444 file, so it is not read-only";
  std::vector<DirEntry> found;
  ASSERT_TRUE(FindFiles("ro.txt", attr::kArchive, found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].attributes, attr::kArchive | attr::kReadOnly);
}

// FindFiles within a tree: the caller's home "home" with its uploads beside
// "elsewhere", each kind of link in the home, and a tree named through a link.
// Only what really lies inside is listed; "." and ".." are the directory's own.
TEST(FindFilesWithinTest, LeavesOutEntriesThatLeadOutOfTheTree) {
  TempDir dir;
  for (const char* sub : {"home/uploads", "elsewhere/outdir"}) fs::create_directories(dir / sub);
  dir.WriteFile("home/REAL.TXT", "r");
  dir.WriteFile("elsewhere/secret.txt", "s");
  const std::pair<const char*, const char*> links[] = {
      {"home/IN.TXT", "REAL.TXT"},                  // a file inside
      {"home/UPLINK", "uploads"},                   // a directory inside
      {"home/ROUND.TXT", "../home/REAL.TXT"},       // inside by way of its parent
      {"home/OUT.TXT", "../elsewhere/secret.txt"},  // a file outside
      {"home/OUTDIR", "../elsewhere/outdir"},       // a directory outside
      {"home/TOP", "/"},
      {"home/HOPS.TXT", "OUT.TXT"},  // a link inside that leads on out
      {"home/NOWHERE", "missing"},   // leads nowhere: no entry at all
      {"home/uploads/HOME", ".."},   // the tree itself
      {"treelink", "home"},
  };
  for (const auto& [at, target] : links) fs::create_symlink(target, dir / at);
  dir.Enter();

  struct Case {
    std::string filespec, within;
    std::vector<std::string> names;
  } cases[] = {
      {"home\\*.*", "home", {".", "..", "IN.TXT", "REAL.TXT", "ROUND.TXT", "UPLINK", "uploads"}},
      {"home\\uploads\\*.*", "home", {".", "..", "HOME"}},
      {"home\\*.TXT", "treelink", {"IN.TXT", "REAL.TXT", "ROUND.TXT"}},
      {"treelink\\*.TXT", "home", {"IN.TXT", "REAL.TXT", "ROUND.TXT"}},
      // A folder outside the tree keeps nothing but what leads back in.
      {"elsewhere\\*.*", "home", {".", ".."}},
      {"*.*", "home", {".", "..", "home", "treelink"}},
      {"*.*", "missing", {".", ".."}},
  };
  for (const Case& c : cases) {
    std::vector<DirEntry> found;
    ASSERT_TRUE(FindFiles(c.filespec, kAllEntries, found, c.within)) << c.filespec;
    EXPECT_EQ(Names(found), c.names) << c.filespec << " within " << c.within;
  }
}

TEST_F(FindFilesTest, FindExactlyTakesOnlyTheNameAsSpelt) {
  struct Case {
    std::string path;
    uint8_t mask;
    bool found;
  } cases[] = {
      {"Report.txt", attr::kArchive, true},
      {"REPORT.TXT", attr::kArchive, false},     // only a scan would find it
      {"sub\\Notes.Txt", attr::kArchive, true},  // the directory part as HostPath finds it
      {"SUB\\notes.txt", attr::kArchive, false},
      {".hidden", attr::kArchive, false},  // what the search does not take
      {".hidden", attr::kHidden, true},
      {"Sub", attr::kArchive, false},
      {"Sub", attr::kDirectory, true},
      {"Sub\\", kAllEntries, false},
      {"missing", kAllEntries, false},
  };
  for (const Case& c : cases) {
    DirEntry entry;
    errno = 0;
    EXPECT_EQ(FindExactly(c.path, c.mask, entry), c.found) << c.path;
    if (!c.found) {
      EXPECT_EQ(errno, ENOENT) << c.path;
      continue;
    }
    std::vector<DirEntry> listed;
    ASSERT_TRUE(FindFiles(c.path, c.mask, listed)) << c.path;
    ASSERT_EQ(listed.size(), 1u) << c.path;
    EXPECT_EQ(entry.name, listed[0].name) << c.path;
    EXPECT_EQ(entry.attributes, listed[0].attributes) << c.path;
    EXPECT_EQ(entry.size, listed[0].size) << c.path;
    EXPECT_EQ(entry.dos_time, listed[0].dos_time) << c.path;
  }
}

TEST_F(DosFilesTest, FreeSpace) {
  EXPECT_GE(FreeSpace("."), 0);
  EXPECT_GE(FreeSpace("C:\\"), 0);
  EXPECT_EQ(FreeSpace("nowhere\\deeper"), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace kiv::platform
