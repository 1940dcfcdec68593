// DIR as a remote caller receives it: a temporary home directory "7" with its
// uploads subdirectory (so "." and ".." are directories whose dates the test
// sets), file dates fixed with utimensat, the console headless.
#include "shell/dir_command.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "doorkit/door_input.h"
#include "platform/console.h"
#include "platform/screen.h"
#include "shell/shell.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/test_support.h"

namespace kiv::shell {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// What the caller's terminal receives for the colour-coded pieces of a listing.
const std::string kGrey = "\x1b[0m";
const std::string kDot = "\x1b[1;36m." + kGrey;
const std::string kDirTag = "\x1b[31m          <DIR>" + kGrey + "\r\n";
const std::string kHeader = "\r\n  Volume in drive BBS is KIV Beta 1\r\n\r\n";
const std::string kNotFound = "\r\n\x1b[36mFile not found" + kGrey + "\r\n\r\n";
const std::string kPause = "Press a key to continue..";

// A date and time column: "/" and ":" arrive in their colours.
std::string When(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '/') {
      out += "\x1b[1;35m/" + kGrey;
    } else if (c == ':') {
      out += "\x1b[1;34m:" + kGrey;
    } else {
      out += c;
    }
  }
  return out;
}
const std::string kDirDate = When("03/07/1995 10:00:00 ");

std::string SizeColumn(const std::string& padded) {
  return padded + "\x1b[1;37mb" + kGrey + "\r\n";
}
std::string Bracketed(const std::string& name) {
  return "\x1b[31m[" + kGrey + name + "\x1b[31m]" + kGrey;
}

// The three entries of a fresh home in the long form.
const std::string kFreshLong = std::string(8, ' ') + kDot + std::string(10, ' ') + kDirDate +
                               kDirTag + std::string(8, ' ') + kDot + ".    " + "     " + kDirDate +
                               kDirTag + "UPLOADS            " + kDirDate + kDirTag;

using kiv::testing::LocalTime;
const std::time_t kDefaultTime = LocalTime(1995, 3, 7, 10, 0, 0);

void SetWriteTime(const std::string& path, std::time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

struct File {
  std::string name;
  uintmax_t size = 0;
  std::time_t when = kDefaultTime;
};

class DirCommandTest : public CallerShellFixture {
 protected:
  void SetUpVisit() override {
    fs::create_directories(home_ + "/uploads");
    Shell().HomeDir = Shell().CurrentDir = home_ + "/";
  }

  void Add(const File& file) {
    std::string path = home_ + "/" + file.name;
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    std::fclose(f);
    fs::resize_file(path, file.size);  // sparse beyond the bytes written
    SetWriteTime(path, file.when);
  }
  void AddNumbered(int files, int directories) {
    char name[16];
    for (int i = 0; i < files; ++i) {
      std::snprintf(name, sizeof name, "F%03d.DAT", i);
      Add({name, 1});
    }
    for (int i = 0; i < directories; ++i) {
      std::snprintf(name, sizeof name, "D%03d", i);
      fs::create_directory(home_ + "/" + name);
      SetWriteTime(home_ + "/" + name, kDefaultTime);
    }
  }

  // Runs the command line; what the caller's line received.
  std::string Dir(const std::string& line) {
    for (const std::string& dir : {root_.path(), home_, home_ + "/uploads"}) {
      SetWriteTime(dir, kDefaultTime);
    }
    door_.console().screen().ClearWindow();  // the listing starts at the top, as after CLS
    line_.Received();                        // whatever connecting sent
    DirCommand(line);
    return line_.Received();
  }

  kiv::testing::TempDir root_;
  std::string home_ = root_ / "7";
};

TEST_F(DirCommandTest, ListsAsTheCallerReceivesIt) {
  const File readme{"README.TXT", 1234, LocalTime(1995, 3, 7, 14, 5, 9)};
  const std::string readme_long = "README  " + kDot + "TXT       " + When("03/07/1995 14:05:09 ") +
                                  SizeColumn("          1,234");
  const std::string fresh_wide =
      Bracketed(".") + std::string(12, ' ') + Bracketed("..") + std::string(11, ' ');
  const std::string invalid_syntax = kHeader + "\x1b[31mInvalid syntax." + kGrey + "\r\n";
  const std::string invalid_command = "\x1b[1;31mInvalid command!" + kGrey + "\r\n";
  struct Case {
    std::vector<File> files;
    std::string line, expected;
  };
  const Case cases[] = {
      {{}, "DIR", kHeader + kFreshLong + kNotFound},
      {{},
       "DIR /W",
       kHeader + fresh_wide + Bracketed("UPLOADS") + "      \r\n" +
           "           0 file(s)              0 bytes\r\n"
           "           3 dir (s)     10,000,000 bytes available\r\n"},
      {{readme},
       "DIR",
       kHeader + kFreshLong + readme_long + "\r\n" +
           "           1 file(s)          1,234 bytes\r\n"
           "           3 dir (s)      9,998,766 bytes available\r\n"},
      {{readme},
       "DIR /W",
       kHeader + fresh_wide + Bracketed("UPLOADS") + "      README.TXT     \r\n" +
           "           1 file(s)          1,234 bytes\r\n"
           "           3 dir (s)      9,998,766 bytes available\r\n"},
      // A name too long for its cell takes two, on a new row when the row is short of room.
      {{{"A.TXT", 1}, {"B.TXT", 2}, {"LONGFILENAME.TXT", 3}},
       "DIR /W",
       kHeader + fresh_wide + Bracketed("UPLOADS") + "      A.TXT          B.TXT          \r\n" +
           "LONGFILENAME.TXT" + std::string(14, ' ') + "\r\n" +
           "           3 file(s)              6 bytes\r\n"
           "           3 dir (s)      9,999,994 bytes available\r\n"},
      // Names that hold a blank in double quotes, their width counted with
      // the quotes: "MY LONG NAME.TXT" needs two cells.
      {{{"a b", 1}, {"my long name.txt", 2}},
       "DIR /W",
       kHeader + fresh_wide + Bracketed("UPLOADS") + std::string(6, ' ') + "\"A B\"" +
           std::string(10, ' ') + "\r\n" + "\"MY LONG NAME.TXT\"" + std::string(12, ' ') +
           "\r\n" +
           "           2 file(s)              3 bytes\r\n"
           "           3 dir (s)      9,999,997 bytes available\r\n"},
      // A quoted filespec keeps its blank, and its wildcards are wildcards.
      {{{"my file.txt", 1}, {"myfile.txt", 2}, {"my other", 4}},
       "DIR \"MY *\"",
       kHeader + "\"MY FILE" + kDot + "TXT\"      " + kDirDate + SizeColumn("              1") +
           "\"MY OTHER\"         " + kDirDate + SizeColumn("              4") + "\r\n" +
           "           2 file(s)              5 bytes\r\n"
           "           0 dir (s)      9,999,995 bytes available\r\n"},
      {{{"my file.txt", 1}, {"my", 2}},
       "DIR \"MY FILE.TXT\" /W",
       kHeader + "\"MY FILE.TXT\"  \r\n" +
           "           1 file(s)              1 bytes\r\n"
           "           0 dir (s)      9,999,999 bytes available\r\n"},
      {{readme}, "DIR *.ZIP", kHeader + kNotFound},
      {{readme}, "DIR UPLOADS", kHeader + "UPLOADS            " + kDirDate + kDirTag + kNotFound},
      {{}, "DIR /P /P", invalid_command},
      {{}, "DIR X X", invalid_command},
      {{}, "DIR ../7", invalid_syntax},
      {{}, "DIR /X", invalid_syntax},
      {{}, "DIR /P /X", invalid_syntax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    fs::remove_all(home_);
    fs::create_directories(home_ + "/uploads");
    for (const File& f : c.files) Add(f);
    EXPECT_EQ(Dir(c.line), c.expected);
  }
}

// The names a wide listing shows, in order, without their colours.
std::vector<std::string> WideNames(const std::string& out) {
  std::string plain;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\x1b') {
      i = out.find('m', i);
    } else {
      plain += out[i];
    }
  }
  plain = plain.substr(0, plain.find(" file(s)"));
  std::vector<std::string> names;
  std::istringstream words(plain.substr(kHeader.size()));
  for (std::string word; words >> word;) names.push_back(word);
  names.pop_back();  // the count of files
  return names;
}

// The filespec is matched as the DOS search matches (base and extension
// apart, "*" to the end of its part, a "?" past a part's end matching
// nothing), and the listing shows "." and "..", the directories, then the
// files, each by the name as shown.
TEST_F(DirCommandTest, MatchesAsDosAndListsInTheOrderOfTheNamesShown) {
  for (const char* name :
       {"README.TXT", "zeta.txt", "apple.txt", "B.DAT", "A.TXT", "ab.txt", "ABC.TXT", "noext"}) {
    Add({name, 1});
  }
  for (const char* name : {"Zdir", "-dir"}) fs::create_directory(home_ + "/" + name);
  struct Case {
    std::string line;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"DIR /W",
       {"[.]", "[..]", "[-DIR]", "[UPLOADS]", "[ZDIR]", "A.TXT", "AB.TXT", "ABC.TXT", "APPLE.TXT",
        "B.DAT", "NOEXT", "README.TXT", "ZETA.TXT"}},
      {"DIR *. /W", {"[.]", "[..]", "[-DIR]", "[UPLOADS]", "[ZDIR]", "NOEXT"}},
      {"DIR A?.TXT /W", {"A.TXT", "AB.TXT"}},
      {"DIR A*Z.TXT /W", {"A.TXT", "AB.TXT", "ABC.TXT", "APPLE.TXT"}},
      {"DIR ?.* /W", {"[.]", "A.TXT", "B.DAT"}},
      {"DIR *.T?? /W", {"A.TXT", "AB.TXT", "ABC.TXT", "APPLE.TXT", "README.TXT", "ZETA.TXT"}},
  };
  for (const Case& c : cases) EXPECT_EQ(WideNames(Dir(c.line)), c.names) << c.line;
}

// The order compares the names as shown, not as stored: capitals, control
// bytes as "?", and names that read alike in the byte order of their names on
// disk.
TEST_F(DirCommandTest, SortsByTheNameShownThenTheNameOnDisk) {
  for (const char* name : {"_x", "B", "@b", "\x7f@"}) Add({name, 1});
  Add({"a.txt", 8});
  Add({"A.TXT", 7});
  EXPECT_EQ(WideNames(Dir("DIR /W")),
            (std::vector<std::string>{"[.]", "[..]", "[UPLOADS]", "?@", "@B", "A.TXT", "A.TXT", "B",
                                      "_X"}));
  const std::string twin = "A       " + kDot + "TXT       " + kDirDate;
  EXPECT_THAT(Dir("DIR A.TXT"), HasSubstr(twin + SizeColumn("              7") + twin +
                                          SizeColumn("              8")));
}

// A link that leads out of the caller's tree is left out of the listing and
// of its totals; a link to a file or a directory inside is listed as that is.
TEST_F(DirCommandTest, LinksLeadingOutOfTheTreeAreLeftOut) {
  fs::create_directories(root_ / "elsewhere");
  root_.WriteFile("elsewhere/secret.txt", std::string(1000, 's'));
  Add({"REAL.TXT", 10});
  const std::pair<const char*, std::string> links[] = {
      {"IN.TXT", "REAL.TXT"},
      {"UP", "uploads"},
      {"OUT.TXT", root_ / "elsewhere/secret.txt"},
      {"OUTDIR", "../elsewhere"},
  };
  for (const auto& [name, target] : links) fs::create_symlink(target, home_ + "/" + name);
  SetWriteTime(home_ + "/uploads", kDefaultTime);  // UP shows its target's date
  const std::string listing = Dir("DIR");
  EXPECT_THAT(listing, HasSubstr("\r\nIN      " + kDot + "TXT       " + kDirDate));
  EXPECT_THAT(listing, HasSubstr("\r\nUP                 " + kDirDate + kDirTag));
  EXPECT_THAT(listing, Not(HasSubstr("OUT")));
  EXPECT_THAT(listing, EndsWith("           2 file(s)             20 bytes\r\n"
                                "           4 dir (s)      9,999,980 bytes available\r\n"));
}

// Names are shown whole, in capitals, and as plain text.
TEST_F(DirCommandTest, NameColumnOfTheLongForm) {
  struct Case {
    std::string on_disk, column;
  };
  const Case cases[] = {
      {"A.BC", "A       " + kDot + "BC        "},
      {"NOEXT", "NOEXT              "},
      {"LONGFILENAME.TXT", "LONGFILENAME" + kDot + "TXT       "},
      {"notes.markdown", "NOTES   " + kDot + "MARKDOWN     "},
      {"EIGHTEENCHARACTERS", "EIGHTEENCHARACTERS "},
      {"AVERYLONGNAMEWITHOUTADOT", "AVERYLONGNAMEWITHOUTADOT "},
      {".profile", std::string(8, ' ') + kDot + "PROFILE     "},  // hidden, still listed
      {"A`1B.TXT", "A`1B    " + kDot + "TXT       "},
      // Control bytes, C1 included, as "?"; other bytes above 127 as they are.
      {"e\x1b[2Jx.txt", "E?[2JX  " + kDot + "TXT       "},
      {"bel\x07\x7f", "BEL??              "},
      {"\x9bJ.TXT", "?J      " + kDot + "TXT       "},
      {"caf\xc3\xa9.txt", "CAF\xC3\xA9   " + kDot + "TXT       "},
      // A name that holds a blank in double quotes, which take their places
      // in the base and the extension; the "." keeps its column up to a base
      // of 7.
      {"a b.c", "\"A B    " + kDot + "C\"        "},
      {"my file.txt", "\"MY FILE" + kDot + "TXT\"      "},
      {"my files.text", "\"MY FILES" + kDot + "TEXT\"     "},
      {"no dot here", "\"NO DOT HERE\"      "},
      {" lead", "\" LEAD\"            "},
      {"trail ", "\"TRAIL \"           "},
      {"seventeen chars x", "\"SEVENTEEN CHARS X\" "},
      {"esc\x1b here", "\"ESC? HERE\"        "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.on_disk);
    Add({c.on_disk, 5});
    EXPECT_THAT(Dir("DIR"), HasSubstr("\r\n" + c.column + kDirDate));
    fs::remove(home_ + "/" + c.on_disk);
  }
}

TEST_F(DirCommandTest, TotalsAndBytesAvailable) {
  struct Case {
    std::string line;
    int32_t max_user_size;
    std::vector<File> files;
    int numbered_files, numbered_dirs;
    std::string tail;
  };
  const Case cases[] = {
      {"DIR",
       1235,
       {{"A.TXT", 1234}},
       0,
       0,
       "           1 file(s)          1,234 bytes\r\n"
       "           3 dir (s)              1 bytes available\r\n"},
      {"DIR",
       1234,
       {{"A.TXT", 1234}},
       0,
       0,
       "           1 file(s)          1,234 bytes\r\n"
       "           3 dir (s)    0 bytes available\r\n"},
      {"DIR /W",
       1000,
       {{"A.TXT", 1234}},
       0,
       0,
       "           1 file(s)          1,234 bytes\r\n"
       "           3 dir (s)    0 bytes available\r\n"},
      {"DIR /W",
       0,
       {},
       0,
       0,
       "           0 file(s)              0 bytes\r\n"
       "           3 dir (s)    0 bytes available\r\n"},
      {"DIR",
       -5,
       {{"A.TXT", 1}},
       0,
       0,
       "           1 file(s)              1 bytes\r\n"
       "           3 dir (s)    0 bytes available\r\n"},
      // Only the listed files count.
      {"DIR *.TXT",
       2000,
       {{"A.TXT", 1000}, {"B.DOC", 900}},
       0,
       0,
       "           1 file(s)          1,000 bytes\r\n"
       "           0 dir (s)          1,000 bytes available\r\n"},
      // Counters beyond 8 bits, sizes beyond 32.
      {"DIR",
       10000000,
       {},
       300,
       260,
       "         300 file(s)            300 bytes\r\n"
       "         263 dir (s)      9,999,700 bytes available\r\n"},
      {"DIR /W",
       10000000,
       {},
       300,
       260,
       "         300 file(s)            300 bytes\r\n"
       "         263 dir (s)      9,999,700 bytes available\r\n"},
      {"DIR",
       10000000,
       {{"BIG.ISO", 3000000000u}},
       0,
       0,
       "           1 file(s)  3,000,000,000 bytes\r\n"
       "           3 dir (s)    0 bytes available\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + " with " + std::to_string(c.max_user_size));
    fs::remove_all(home_);
    fs::create_directories(home_ + "/uploads");
    for (const File& f : c.files) Add(f);
    AddNumbered(c.numbered_files, c.numbered_dirs);
    Shell().Config.MaxUserSize = c.max_user_size;
    EXPECT_THAT(Dir(c.line), EndsWith("\r\n" + c.tail));
  }
}

// Words 2 to 4 in any order; the first non-switch word is the filespec.
TEST_F(DirCommandTest, TheWideFormShowsControlBytesAsQuestionMarks) {
  Add({"e\x1b[2Jx.txt", 1});
  std::string out = Dir("DIR /W");
  EXPECT_THAT(out, HasSubstr("E?[2JX.TXT     "));
  EXPECT_THAT(out, Not(HasSubstr("\x1b[2J")));
}

TEST_F(DirCommandTest, SwitchAndSpecCombinations) {
  AddNumbered(0, 0);
  for (int i = 0; i < 100; ++i) Add({"T" + std::to_string(i) + ".TXT", 1});
  Add({"B.DOC", 1});
  struct Case {
    std::string line;
    bool wide, paged;
    std::string files;
  };
  const Case cases[] = {
      {"DIR", false, false, "         101 file(s)"},
      {"DIR /P", false, true, "         101 file(s)"},
      {"DIR /W", true, false, "         101 file(s)"},
      {"DIR /P /W", true, true, "         101 file(s)"},
      {"DIR /W /P", true, true, "         101 file(s)"},
      {"DIR *.TXT", false, false, "         100 file(s)"},
      {"DIR /W /P *.TXT", true, true, "         100 file(s)"},
      {"DIR *.TXT /P /W", true, true, "         100 file(s)"},
      {"DIR /P *.TXT /W", true, true, "         100 file(s)"},
      {"DIR B.DOC *.TXT", false, false, "           1 file(s)"},
      {"DIR /W *.TXT /X /P", true, false, "         100 file(s)"},  // a filespec given: /X is no filespec
      {"DIR /W B.DOC *.TXT /P", true, false, "           1 file(s)"},  // word 5 is ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    line_.Type(std::string(10, ' '));
    std::string out = Dir(c.line);
    EXPECT_EQ(out.find(When("03/07/1995")) == std::string::npos, c.wide);
    EXPECT_EQ(out.find(kPause) != std::string::npos, c.paged);
    EXPECT_THAT(out, HasSubstr(c.files));
  }
}

// The line ends between the pauses of a listing, header and totals included,
// and how each page after the first starts.
struct Pages {
  std::vector<int> line_ends;
  std::vector<std::string> starts;
};
Pages SplitAtPauses(const std::string& out) {
  Pages pages;
  size_t start = 0;
  for (;;) {
    size_t pause = out.find(kPause, start);
    std::string chunk = out.substr(start, pause - start);
    int ends = 0;
    for (size_t at = chunk.find("\r\n"); at != std::string::npos; at = chunk.find("\r\n", at + 2))
      ++ends;
    pages.line_ends.push_back(ends);
    if (start > 0) pages.starts.push_back(chunk.substr(0, 4));
    if (pause == std::string::npos) return pages;
    start = pause + kPause.size();
  }
}

// The long form pauses on the row three above the bottom of the caller's
// screen: on 25 rows after the first 18 entries, then after every 21; on 40
// rows after 33, then every 36. The wide form the same in rows. Each pause
// takes one key and puts the caller's cursor back on the prompt's row.
TEST_F(DirCommandTest, PagingPausesEveryScreenful) {
  struct Case {
    std::string line;
    int rows;                    // the drop file's screen length; 0: none given
    int files;                   // besides ".", ".." and UPLOADS
    std::vector<int> line_ends;  // between pauses, header and totals included
  };
  const Case cases[] = {
      {"DIR /P", 0, 15, {21, 3}},          // 18 entries: a pause before the totals
      {"DIR /P", 0, 40, {21, 21, 7}},      // 43 entries
      {"DIR /W /P", 0, 87, {21, 3}},       // 18 full rows
      {"DIR /W /P", 0, 200, {21, 21, 4}},  // 40 full rows and one of 3 names
      {"DIR /P", 25, 40, {21, 21, 7}},
      {"DIR /P", 40, 30, {36, 3}},          // 33 entries
      {"DIR /P", 40, 72, {36, 36, 9}},      // 75 entries
      {"DIR /P", 40, 14, {23}},             // 17 entries: no pause
      {"DIR /W /P", 40, 162, {36, 3}},      // 33 full rows
      {"DIR /W /P", 40, 350, {36, 36, 4}},  // 70 full rows and one of 3 names
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + " of " + std::to_string(c.files) + " on " + std::to_string(c.rows));
    fs::remove_all(home_);
    fs::create_directories(home_ + "/uploads");
    AddNumbered(c.files, 0);
    door::WritableConfig().ScreenLength = c.rows;
    line_.Type("abcz");
    const Pages pages = SplitAtPauses(Dir(c.line));

    EXPECT_EQ(pages.line_ends, c.line_ends);
    // The prompt is written over from the start of its row, wherever the
    // caller's screen has that row (it may be taller than the local window).
    EXPECT_EQ(pages.starts, std::vector<std::string>(c.line_ends.size() - 1, "\r\x1b[K"));
    // One key per pause.
    std::string rest(1, door::DoorReadKey());
    EXPECT_EQ(rest, std::string(1, "abcz"[c.line_ends.size() - 1]));
    while (door::DoorKeyPressed()) door::DoorReadKey();
  }
}

// On a telnet line the pages follow the caller's window: its report before
// the listing sizes the first page, and a resize while the listing waits at
// a pause sizes the pages after it.
class TelnetDirCommandTest : public DirCommandTest {
 protected:
  void SetUpVisit() override {
    DirCommandTest::SetUpVisit();
    door::WritableConfig().Telnet = door::TelnetMode::kOn;
  }
  static std::string Window(char rows) {
    return std::string("\xFF\xFA\x1F\0\x50\0", 6) + rows + "\xFF\xF0";
  }
};

TEST_F(TelnetDirCommandTest, PagesFollowTheCallersWindow) {
  AddNumbered(100, 0);  // 103 entries
  line_.TypeNow("\xFF\xFB\x1F" + Window(40));
  line_.Type("a" + Window(30) + "b" + "c");
  const Pages pages = SplitAtPauses(Dir("DIR /P"));
  // 40 rows: 33 entries; then 30 rows: 26 at a time, and 18 left.
  EXPECT_EQ(pages.line_ends, (std::vector<int>{36, 26, 26, 21}));
}

}  // namespace
}  // namespace kiv::shell
