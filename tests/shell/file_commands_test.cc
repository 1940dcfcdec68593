// REN, DEL and SZ on the files of a caller's directory, as a remote caller
// sees them, and the names that must never reach outside that directory.
#include "shell/file_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "platform/dos_files.h"
#include "shell/shell.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/test_support.h"
#include "tests/zmodem/peer_wire.h"
#include "zmodem/zmodem_state.h"

namespace kiv::shell {
namespace {

namespace fs = std::filesystem;

const std::string kRed = "\x1b[31m";
const std::string kLightRed = "\x1b[1;31m";
const std::string kWhite = "\x1b[1;37m";
const std::string kRedAfterWhite = "\x1b[31m";  // bright stays on
const std::string kBlueAfterWhite = "\x1b[0;34m";
const std::string kGrey = "\x1b[0m";

std::string Question(const std::string& from, const std::string& to) {
  return kWhite + "Are you sure you want to rename " + from + " to " + to + kBlueAfterWhite + "?" +
         kGrey;
}

// Caller 1's directory users/1 beside caller 7's users/7, both under the start
// directory, which holds the log.
class FileCommandsTest : public CallerShellFixture {
 protected:
  void SetUpVisit() override {
    fs::create_directories(root_ / "users/1/uploads");
    fs::create_directories(root_ / "users/7");
    root_.WriteFile("users/7/A", "caller 7's file");
    root_.WriteFile("users/7/A.TXT", "caller 7's other file");
    root_.Enter();
    ShellState& state = Shell();
    state.StartDir = platform::CurrentDirectory() + "/";
    ASSERT_TRUE(platform::ChangeDirectory("users/1"));
    state.HomeDir = platform::CurrentDirectory() + "/";
    state.CurrentDir = state.HomeDir;
    ASSERT_TRUE(state.Log.Open(root_ / "kiv.log"));
  }

  void Home(const std::string& name, const std::string& bytes) {
    root_.WriteFile("users/1/" + name, bytes);
  }
  bool InHome(const std::string& name) const { return root_.Exists("users/1/" + name); }
  // The names of the caller's files, as they lie on disk.
  std::set<std::string> HomeFiles() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_ / "users/1")) {
      if (entry.is_regular_file()) names.insert(entry.path().filename().string());
    }
    return names;
  }
  // A line as the caller types it, cleaned by the prompt first (upper case).
  std::string Typed(const std::string& line, const std::string& keys = "") {
    return Run(CleanCommandLine(line), keys);
  }
  std::string Log() const { return root_.ReadFile("kiv.log"); }

  // Every path under the start directory but the log, with the file contents.
  std::map<std::string, std::string> Tree() const {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root_.path())) {
      std::string path = fs::relative(entry.path(), root_.path()).string();
      if (path == "kiv.log") continue;
      tree[path] = entry.is_regular_file() ? root_.ReadFile(path) : "<dir>";
    }
    return tree;
  }

  kiv::testing::TempDir root_;
};

TEST_F(FileCommandsTest, RenameTestsTheTargetFirst) {
  Home("B.TXT", "b");
  const std::string exists =
      kWhite + "B.TXT " + kRedAfterWhite + "already exists!" + kGrey + "\r\n";
  EXPECT_EQ(Run("REN A.TXT B.TXT"), exists);  // A.TXT does not even exist
  Home("A.TXT", "a");
  EXPECT_EQ(Run("REN A.TXT B.TXT"), exists);
  EXPECT_EQ(Run("REN A.TXT A.TXT"),
            kWhite + "A.TXT " + kRedAfterWhite + "already exists!" + kGrey + "\r\n");
  EXPECT_EQ(Run("REN C.TXT D.TXT"),
            kWhite + "C.TXT " + kRedAfterWhite + "doesn't exist!" + kGrey + "\r\n");
  EXPECT_EQ(root_.ReadFile("users/1/A.TXT"), "a");
  EXPECT_EQ(root_.ReadFile("users/1/B.TXT"), "b");
  EXPECT_EQ(Log(), "");
}

TEST_F(FileCommandsTest, RenameWithoutTwoNames) {
  const std::string missing = kLightRed + "Required parameter missing" + kGrey + "\r\n\r\n";
  EXPECT_EQ(Run("REN"), missing);
  EXPECT_EQ(Run("REN A.TXT"), missing);
}

TEST_F(FileCommandsTest, RenameAnsweredWithAnythingButYChangesNothing) {
  Home("A.TXT", "a");
  for (const char* key : {"n", "N", "x", "\r", " "}) {
    EXPECT_EQ(Run("REN A.TXT B.TXT", key), Question("A.TXT", "B.TXT") + "\r\n") << key;
    EXPECT_TRUE(InHome("A.TXT"));
    EXPECT_FALSE(InHome("B.TXT"));
  }
  EXPECT_EQ(Log(), "");
}

TEST_F(FileCommandsTest, RenameConfirmedWithYLogsAndRenames) {
  Home("A.TXT", "a");
  EXPECT_EQ(Run("REN A.TXT B.TXT", "y"), Question("A.TXT", "B.TXT") + "\r\n\r\n");
  EXPECT_EQ(root_.ReadFile("users/1/B.TXT"), "a");
  EXPECT_FALSE(InHome("A.TXT"));
  EXPECT_EQ(Run("REN B.TXT C.TXT EXTRA", "Y"), Question("B.TXT", "C.TXT") + "\r\n\r\n");
  EXPECT_EQ(root_.ReadFile("users/1/C.TXT"), "a");
  EXPECT_EQ(Log(), "Command   : REN A.TXT B.TXT\r\nCommand   : REN B.TXT C.TXT EXTRA\r\n");
}

TEST_F(FileCommandsTest, NamesAreFoundWithoutRegardToCase) {
  Home("report.txt", "r");
  Run("REN REPORT.TXT X", "y");
  EXPECT_EQ(root_.ReadFile("users/1/X"), "r");
  EXPECT_FALSE(InHome("report.txt"));

  Home("notes.txt", "n");
  EXPECT_EQ(Run("REN X NOTES.TXT"),
            kWhite + "NOTES.TXT " + kRedAfterWhite + "already exists!" + kGrey + "\r\n");
  // The offer names the file as stored; the caller's program answers it, then cancels.
  const zmodem::ZHeader full_duplex = {0, 0, 0, zmodem::kCANFDX};
  const std::string sent =
      Run("SZ NOTES.TXT", zmodem::peer_wire::HexHeaderBody(zmodem::kZRINIT, full_duplex) + "\r\n" +
                              std::string(5, '\x18'));
  EXPECT_TRUE(sent.starts_with("rz\r"));  // a Zmodem send starts
  const std::string offered("notes.txt\0001 ", 12);  // the name, then the size
  EXPECT_NE(sent.find(offered), std::string::npos) << sent;
  EXPECT_EQ(Run("DEL NOTES.TXT"), "\r\n");
  EXPECT_FALSE(InHome("notes.txt"));
  EXPECT_EQ(Log(),
            "Command   : REN REPORT.TXT X\r\nCommand   : SZ NOTES.TXT\r\n"
            "Command   : DEL NOTES.TXT\r\n");
}

// A name holding blanks, as the sysop copied it in (in small letters), is
// typed in double quotes: the prompt upper-cases the line and the DOS view
// finds the file whatever its case. Without quotes the name is two words.
TEST_F(FileCommandsTest, AQuotedNameWithBlanksIsOneName) {
  const std::string not_found = kLightRed + "File doesn't exist." + kGrey + "\r\n";
  const std::string b_c_exists =
      kWhite + "B C " + kRedAfterWhite + "already exists!" + kGrey + "\r\n";
  const std::string a_missing = kWhite + "A " + kRedAfterWhite + "doesn't exist!" + kGrey + "\r\n";
  const struct Case {
    std::string typed, keys;
    std::set<std::string> before, after;
    std::string said;
  } cases[] = {
      {"del \"my file.txt\"", "", {"my file.txt", "my"}, {"my"}, "\r\n"},
      {"del \"my file.txt", "", {"my file.txt"}, {}, "\r\n"},  // the quote left open
      {"del \"  two  blanks \"", "", {"  two  blanks "}, {}, "\r\n"},
      {"del my file.txt", "", {"my file.txt", "my"}, {"my file.txt"}, "\r\n"},
      {"del file.txt", "", {"my file.txt"}, {"my file.txt"}, not_found},
      // DEL takes its name literally, quoted or not: a wildcard matches nothing.
      {"del \"my *\"", "", {"my file.txt"}, {"my file.txt"}, not_found},
      {"del \"my ?ile.txt\"", "", {"my file.txt"}, {"my file.txt"}, not_found},
      {"ren \"a b\" c", "y", {"a b"}, {"C"}, Question("A B", "C") + "\r\n\r\n"},
      {"ren a \"b c\"", "y", {"a"}, {"B C"}, Question("A", "B C") + "\r\n\r\n"},
      {"ren \"a b\" \"c d\"", "y", {"a b"}, {"C D"}, Question("A B", "C D") + "\r\n\r\n"},
      {"ren a \"b c\"", "", {"a", "b c"}, {"a", "b c"}, b_c_exists},
      {"ren a b c", "", {"a b"}, {"a b"}, a_missing},
  };
  for (const Case& c : cases) {
    for (const std::string& name : c.before) Home(name, name);
    EXPECT_EQ(Typed(c.typed, c.keys), c.said) << c.typed;
    EXPECT_EQ(HomeFiles(), c.after) << c.typed;
    for (const std::string& name : HomeFiles()) fs::remove(root_ / ("users/1/" + name));
  }
}

TEST_F(FileCommandsTest, SendFindsAQuotedNameWithBlanks) {
  Home("my file.txt", "m");
  const std::string not_found = kRed + "File doesn't exist" + kGrey + "\r\n";
  EXPECT_EQ(Typed("sz my file.txt"), not_found);
  EXPECT_EQ(Typed("sz \"my file\""), not_found);
  EXPECT_TRUE(Typed("sz \"my file.txt\"").starts_with("rz\r"));
  EXPECT_EQ(Log(), "Command   : SZ \"MY FILE.TXT\"\r\n");
}

// A confirmed rename that the system refuses (the target is a directory, or
// a name no command could find again) leaves the file, is logged, and says nothing.
TEST_F(FileCommandsTest, ConfirmedRenameOntoAnUnusableNameLeavesTheFile) {
  Home("A.TXT", "a");
  const auto before = Tree();
  for (const char* target : {"UPLOADS", "..", ".", "B*", "B?.TXT", "*.*"}) {
    EXPECT_EQ(Run(std::string("REN A.TXT ") + target, "y"), Question("A.TXT", target) + "\r\n\r\n")
        << target;
  }
  EXPECT_EQ(Tree(), before);
  EXPECT_TRUE(fs::is_empty(root_ / "users/1/uploads"));
}

TEST_F(FileCommandsTest, DeleteLogsAndDeletesWithoutAsking) {
  Home("A.TXT", "a");
  EXPECT_EQ(Run("DEL A.TXT EXTRA"), "\r\n");
  EXPECT_FALSE(InHome("A.TXT"));
  EXPECT_EQ(Run("DEL A.TXT"), kLightRed + "File doesn't exist." + kGrey + "\r\n");
  EXPECT_EQ(Log(), "Command   : DEL A.TXT EXTRA\r\n");
}

TEST_F(FileCommandsTest, DeleteLeavesAReadOnlyFileWithoutAMessage) {
  Home("A.TXT", "a");
  fs::permissions(root_ / "users/1/A.TXT",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const bool writes_anything = access((root_ / "users/1/A.TXT").c_str(), W_OK) == 0;  // root
  EXPECT_EQ(Run("DEL A.TXT"), "\r\n");
  EXPECT_EQ(Log(), "Command   : DEL A.TXT\r\n");
  if (writes_anything) GTEST_SKIP() << "the process may write a file of mode 0444";
  EXPECT_EQ(root_.ReadFile("users/1/A.TXT"), "a");
}

TEST_F(FileCommandsTest, SendLogsTheCommandAndStartsTheTransfer) {
  Home("A.TXT", "a");
  EXPECT_TRUE(Run("SZ A.TXT EXTRA").starts_with("rz\r"));
  EXPECT_EQ(Log(), "Command   : SZ A.TXT EXTRA\r\n");
  EXPECT_TRUE(InHome("A.TXT"));
}

// The engine's messages are the sysop's; a caller whose terminal never
// answers is told in one line that nothing happened.
TEST_F(FileCommandsTest, ATransferThatNeverStartsIsReportedToTheCaller) {
  Home("A.TXT", "a");
  EXPECT_TRUE(Run("SZ A.TXT").ends_with(kRed + "Unable to start the transfer." + kGrey + "\r\n"));
  ASSERT_TRUE(platform::ChangeDirectory("uploads"));
  Shell().CurrentDir += "uploads/";
  EXPECT_TRUE(Run("RZ").ends_with(kRed + "The upload did not finish." + kGrey + "\r\n"));
}

// Zmodem's positions end at 4 GiB - 1: a larger file is refused with a line
// that says why, before anything is offered (a sparse file: nothing written).
TEST_F(FileCommandsTest, AFileTooLargeForZmodemIsRefusedWithALine) {
  Home("BIG.BIN", "");
  fs::resize_file(root_ / "users/1/BIG.BIN", uint64_t{1} << 32);
  const std::string said = Run("SZ BIG.BIN");
  EXPECT_TRUE(said.ends_with(kRed + "That file is too large to send (4 GB at most)." + kGrey +
                             "\r\n"))
      << said;
  EXPECT_EQ(said.find("\x18" "C\x04"), std::string::npos) << "no offer";
}

// A download that began and broke off: the caller's program answered with
// its ZRINIT and then cancelled with CANs instead of taking the offer. It
// knows how the download ended; the shell adds no line of its own.
TEST_F(FileCommandsTest, ADownloadThatBreaksOffIsNotCalledUnstarted) {
  Home("A.TXT", "a");
  using zmodem::peer_wire::HexHeaderBody;
  const zmodem::ZHeader full_duplex = {0, 0, 0, zmodem::kCANFDX};
  const std::string said =
      Run("SZ A.TXT", HexHeaderBody(zmodem::kZRINIT, full_duplex) + "\r\n" + std::string(5, '\x18'));
  EXPECT_EQ(said.find("Unable to start"), std::string::npos) << said;
  EXPECT_EQ(said.find("did not finish"), std::string::npos) << said;
  EXPECT_TRUE(InHome("A.TXT"));
}

// Names that would reach outside the caller's directory, name a directory or
// hold wildcards: refused or "not found" by every command that takes a name,
// with nothing changed or logged. Caller 7's A and A.TXT lie next door, and
// A.TXT and AB.TXT are here for the wildcards to match, PIPE is no regular file.
TEST_F(FileCommandsTest, HostileNamesNeverLeaveTheDirectory) {
  Home("A.TXT", "a");
  Home("AB.TXT", "ab");
  ASSERT_EQ(mkfifo((root_ / "users/1/PIPE").c_str(), 0666), 0);
  enum Kind { kEmpty, kSlash, kNotFound };
  const std::pair<std::string, Kind> names[] = {
      {"", kEmpty},           {"..", kNotFound}, {".", kNotFound},       {"../7/A", kSlash},
      {"../7/A.TXT", kSlash}, {"/", kSlash},     {"UPLOADS", kNotFound}, {"UPLOADS/", kSlash},
      {"*.*", kNotFound},     {"*", kNotFound},  {"A?.TXT", kNotFound},  {"A*", kNotFound},
      {"PIPE", kNotFound},    {"\"\"", kEmpty},  {"\"../7/A\"", kSlash}, {"\"../7/A B\"", kSlash},
  };
  const std::string syntax = kRed + "Invalid syntax." + kGrey + "\r\n";
  const std::string sz[] = {kRed + "Required parameter missing." + kGrey + "\r\n", syntax,
                            kRed + "File doesn't exist" + kGrey + "\r\n"};
  const std::string del[] = {kLightRed + "Required parameter missing." + kGrey + "\r\n", syntax,
                             kLightRed + "File doesn't exist." + kGrey + "\r\n"};
  const std::string ren_missing = kLightRed + "Required parameter missing" + kGrey + "\r\n\r\n";
  const auto before = Tree();
  for (const auto& [name, kind] : names) {
    EXPECT_EQ(Run("SZ " + name), sz[kind]) << name;
    EXPECT_EQ(Run("DEL " + name), del[kind]) << name;
    const std::string ren_from[] = {
        ren_missing, syntax,
        kWhite + name + " " + kRedAfterWhite + "doesn't exist!" + kGrey + "\r\n"};
    EXPECT_EQ(Run("REN " + name + " NEW.TXT"), ren_from[kind]) << name;
    if (kind != kNotFound) {  // a target that is not found is asked about: see above
      EXPECT_EQ(Run("REN A.TXT " + name), kind == kEmpty ? ren_missing : syntax) << name;
    }
  }
  EXPECT_EQ(Tree(), before);
  EXPECT_EQ(Log(), "");
}

TEST_F(FileCommandsTest, HostileNamesInTheUploadsDirectory) {
  Run("CDUP");
  root_.WriteFile("users/1/A.TXT", "home file");
  for (const char* line : {"DEL ../A.TXT", "SZ ../A.TXT", "REN ../A.TXT B"}) {
    EXPECT_EQ(Run(line), kRed + "Invalid syntax." + kGrey + "\r\n") << line;
  }
  EXPECT_EQ(Run("DEL A.TXT"), kLightRed + "File doesn't exist." + kGrey + "\r\n");
  EXPECT_EQ(root_.ReadFile("users/1/A.TXT"), "home file");
  EXPECT_EQ(Log(), "");
}

}  // namespace
}  // namespace kiv::shell
