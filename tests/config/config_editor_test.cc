// kivcfg's editor: given a door directory and keys typed at the local
// keyboard, the sysop sees the menu and kiv.dat holds what was saved, byte
// for byte.
#include "config/config_editor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/program_end.h"
#include "platform/screen.h"
#include "tests/support/ending.h"
#include "tests/support/param_name.h"
#include "tests/support/test_support.h"

namespace kiv::config {
namespace {

using kiv::testing::Ending;
using kiv::testing::EndingOf;

using namespace std::string_literals;
using namespace std::string_view_literals;

using kiv::testing::KivDatBytes;

const std::string kDefaultBytes = KivDatBytes("users\\", 0, 10000000, 1, 1);

using ScreenRows = std::vector<std::string>;

ScreenRows RowsOf(const platform::Screen& screen) {
  ScreenRows rows;
  for (int row = 1; row <= platform::kScreenRows; ++row) {
    std::string text = screen.RowText(row);
    text.erase(text.find_last_not_of(' ') + 1);
    rows.push_back(text);
  }
  return rows;
}

// The sysop's keyboard: hands the editor one key each time it looks (an
// extended key with its scan code), and notes the screen as it was before
// each key. When the keys run out it raises the stop signal, so that an
// editor that wants more keys ends instead of waiting for ever.
struct KeyScript {
  std::string keys;
  size_t next = 0;
  const platform::Screen* screen = nullptr;
  std::vector<ScreenRows> seen;
};

class ScriptFront : public platform::ConsoleFront {
 public:
  explicit ScriptFront(KeyScript* script) : script_(script) {}
  void Draw(const platform::Screen&) override {}
  void ReadKeys(platform::KeyQueue& keys) override {
    if (script_->screen) script_->seen.push_back(RowsOf(*script_->screen));
    if (script_->next >= script_->keys.size()) {
      platform::SimulateSignal(SIGTERM);
      return;
    }
    char key = script_->keys[script_->next++];
    keys.Push(static_cast<uint8_t>(key));
    if (key == '\0' && script_->next < script_->keys.size()) {
      keys.Push(static_cast<uint8_t>(script_->keys[script_->next++]));
    }
  }
  int WakeFd() const override { return -1; }
  void Beep() override {}
  void Restore() override {}

 private:
  KeyScript* script_;
};

class ConfigEditorTest : public ::testing::Test {
 protected:
  ConfigEditorTest() { dir_.Enter(); }
  ~ConfigEditorTest() override { platform::ClearSignalFlags(); }

  EditorEnd Run(std::string_view keys) {
    script_ = KeyScript();
    script_.keys = keys;
    console_ = std::make_unique<platform::Console>(std::make_unique<ScriptFront>(&script_));
    script_.screen = &console_->screen();
    return RunConfigEditor(*console_, clock_);
  }

  // How a run over the keys ends.
  Ending EndingOfRun(std::string_view keys) {
    return EndingOf([&] { Run(keys); });
  }

  std::string Row(int row) const { return RowsOf(console_->screen())[row - 1]; }
  uint8_t ColorAt(int column, int row) const {
    return console_->screen().At(column, row).attr & 0x0F;
  }
  // Whether the sysop saw these rows, from first_row on, while kivcfg waited
  // for a key.
  bool Saw(int first_row, const ScreenRows& rows) const {
    for (const ScreenRows& screen : script_.seen) {
      if (std::equal(rows.begin(), rows.end(), screen.begin() + first_row - 1)) return true;
    }
    return false;
  }
  bool IsDirectory(const std::string& name) const {
    return std::filesystem::is_directory(dir_ / name);
  }

  kiv::testing::TempDir dir_;
  platform::TestClock clock_;
  KeyScript script_;
  std::unique_ptr<platform::Console> console_;
};

const std::string kSeparator = " " + std::string(78, '\xC4');

TEST_F(ConfigEditorTest, FirstRunShowsTheDefaultsAndQuitLeavesNoFile) {
  EXPECT_EQ(Run("q"), EditorEnd::kNotSaved);
  const ScreenRows expected = {
      "",
      " KIV Config",
      kSeparator,
      "",
      "[B] Base User Directory       : users\\",
      "[M] Maximum User Size         : 10000000",
      "[L] Log users?                : TRUE",
      "[S] Quit and save",
      "[Q] Quit and don't save",
      "",
      kSeparator,
      "",
      "",
      "Configuration NOT saved.",
  };
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(Row(static_cast<int>(i) + 1), expected[i]);
  EXPECT_FALSE(dir_.Exists("kiv.dat"));

  EXPECT_EQ(ColorAt(2, 2), 10);  // the title in light green
  EXPECT_EQ(ColorAt(2, 3), 2);   // the separator in green
  EXPECT_EQ(ColorAt(1, 5), 2);   // "[" green, the key white, "]" green
  EXPECT_EQ(ColorAt(2, 5), 15);
  EXPECT_EQ(ColorAt(3, 5), 2);
  EXPECT_EQ(ColorAt(5, 5), 3);    // the name in cyan
  EXPECT_EQ(ColorAt(31, 5), 10);  // ":" in light green
  EXPECT_EQ(ColorAt(33, 5), 11);  // the value in light cyan
  EXPECT_EQ(ColorAt(2, 9), 15);
  EXPECT_EQ(ColorAt(5, 9), 3);
}

TEST_F(ConfigEditorTest, SavingTheDefaultsWritesOneRecordAndMakesTheBaseDirectory) {
  EXPECT_EQ(Run("s"), EditorEnd::kSaved);
  EXPECT_EQ(dir_.ReadFile("kiv.dat"), kDefaultBytes);
  EXPECT_EQ(Row(14), "Configuration saved.");
  EXPECT_TRUE(IsDirectory("users"));
  EXPECT_FALSE(dir_.Exists("users/TEST.TST"));
}

struct KeyPath {
  std::string_view name;
  std::string_view keys;
  std::string base;
  int32_t max_size;
  uint8_t log_users;
};

void PrintTo(const KeyPath& path, std::ostream* out) { *out << path.name; }

class KeyPathTest : public ConfigEditorTest, public ::testing::WithParamInterface<KeyPath> {};

TEST_P(KeyPathTest, SavesWhatTheKeysSet) {
  const KeyPath& path = GetParam();
  EXPECT_EQ(Run(path.keys), EditorEnd::kSaved);
  EXPECT_EQ(dir_.ReadFile("kiv.dat"), KivDatBytes(path.base, 0, path.max_size, path.log_users, 1));
  EXPECT_TRUE(IsDirectory(path.base.substr(0, path.base.size() - 1)));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyPathTest,
    ::testing::Values(
        KeyPath{"SaveTheDefaults", "S", "users\\", 10000000, 1},
        KeyPath{"Base", "bdata\rs", "data\\", 10000000, 1},
        KeyPath{"BaseWithItsBackslash", "Bdata\\\rs", "data\\", 10000000, 1},
        KeyPath{"BaseEditedWithBackspace", "bxy\b\bdata\rs", "data\\", 10000000, 1},
        KeyPath{"MaxSize", "m5000000\rs", "users\\", 5000000, 1},
        KeyPath{"MaxSizeWithAUnitIsRefused", "m5MB\rs", "users\\", 10000000, 1},
        KeyPath{"MaxSizeNegativeAmidBlanks", "m  -42  \rs", "users\\", -42, 1},
        KeyPath{"MaxSizeWithPlusSign", "M+7\rs", "users\\", 7, 1},
        KeyPath{"MaxSizeBeforeAWord", "m12 bytes\rs", "users\\", 12, 1},  // the rest of the line
        KeyPath{"MaxSizeLargest", "m2147483647\rs", "users\\", 2147483647, 1},
        KeyPath{"MaxSizeSmallest", "m-2147483648\rs", "users\\", -2147483647 - 1, 1},
        KeyPath{"MaxSizeOverflowIsRefused", "m2147483648\rs", "users\\", 10000000, 1},
        KeyPath{"MaxSizeWithTwoSignsIsRefused", "m+-5\rs", "users\\", 10000000, 1},
        KeyPath{"MaxSizeEmptyIsRefused", "m\rs", "users\\", 10000000, 1},
        KeyPath{"LogSwitchedOff", "ls", "users\\", 10000000, 0},
        KeyPath{"LogSwitchedTwice", "lLs", "users\\", 10000000, 1},
        KeyPath{"OtherKeysRedrawTheMenu", "x?\rs", "users\\", 10000000, 1},
        KeyPath{"PageDownIsNotQ", "\0Qs"sv, "users\\", 10000000, 1},
        KeyPath{"F8IsNotB", "\0Bs"sv, "users\\", 10000000, 1},
        KeyPath{"AllThree", "bdata\rm123\rls", "data\\", 123, 0},
        // ESC or Ctrl-C leaves a question and the setting as it was.
        KeyPath{"EscapeLeavesTheBase", "bdata\x1bs", "users\\", 10000000, 1},
        KeyPath{"CtrlCLeavesTheSize", "m5000\x03s", "users\\", 10000000, 1}),
    kiv::testing::ParamName());

TEST_F(ConfigEditorTest, OutsideADoorDirectoryItAsksBeforeMakingFiles) {
  struct Case {
    std::string keys;
    bool goes_on;
  } cases[] = {{"y", true}, {"xN", false}, {"\x1b", false}, {"\x03", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    script_ = KeyScript();
    script_.keys = c.keys;
    console_ = std::make_unique<platform::Console>(std::make_unique<ScriptFront>(&script_));
    EXPECT_EQ(ConfirmDoorDirectory(*console_, clock_), c.goes_on);
    EXPECT_EQ(script_.next, c.keys.size());
    EXPECT_EQ(Row(4), " This is no door directory (no kiv.cfg, mirvox.ctl, kiv.dat or kivuser.dat):");
    EXPECT_EQ(Row(5), " " + dir_.path());
    EXPECT_EQ(Row(8).substr(0, 46), " Make kiv.dat and kivuser.dat here when saving");
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
  }
  // In a door directory, whatever of the door's files it holds, nothing is asked.
  for (std::string door_file : {"KIV.CFG", "mirvox.ctl", "kiv.dat", "kivuser.dat"}) {
    SCOPED_TRACE(door_file);
    kiv::testing::TempDir door;
    door.Enter();
    door.WriteFile(door_file, "");
    script_ = KeyScript();
    console_ = std::make_unique<platform::Console>(std::make_unique<ScriptFront>(&script_));
    EXPECT_TRUE(ConfirmDoorDirectory(*console_, clock_));
    EXPECT_EQ(Row(4), "");
  }
}

TEST_F(ConfigEditorTest, ExtendedKeysDoNotActAsTheLettersOfTheirScanCodes) {
  EXPECT_EQ(Run("\0Sq"sv), EditorEnd::kNotSaved);  // Delete's scan code is an S
  EXPECT_FALSE(dir_.Exists("kiv.dat"));
}

TEST_F(ConfigEditorTest, BaseDirectoryAnswersEndInOneBackslash) {
  const struct {
    std::string answer, shown;
  } cases[] = {
      {"C:\\DOORS\\USERS", "C:\\DOORS\\USERS\\"},
      {"USERS\\", "USERS\\"},
      {"", "\\"},
      {"a\\\\", "a\\\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Run("b" + c.answer + "\rq");
    EXPECT_TRUE(Saw(5, {"[B] Base User Directory       : " + c.shown}));
  }
}

TEST_F(ConfigEditorTest, ALongBaseDirectoryKeepsItsBackslash) {
  EXPECT_EQ(Run("b" + std::string(300, 'a') + "\rs"), EditorEnd::kSaved);
  std::string base = std::string(254, 'a') + "\\";
  EXPECT_EQ(dir_.ReadFile("kiv.dat"), KivDatBytes(base, 0, 10000000, 1, 1));
  EXPECT_TRUE(IsDirectory(std::string(254, 'a')));
}

TEST_F(ConfigEditorTest, PromptsAskForTheAnswerInWhite) {
  Run("bx\rm1\rq");
  EXPECT_TRUE(Saw(12, {"", "", "Base User Directory", ":>"}));
  EXPECT_TRUE(Saw(14, {"Base User Directory", ":> x"}));
  EXPECT_TRUE(Saw(12, {"", "", "Maximum number of bytes user can have in his directory", ":>"}));
  EXPECT_EQ(Row(5), "[B] Base User Directory       : x\\");
  EXPECT_EQ(Row(6), "[M] Maximum User Size         : 1");
  // Stopped while the answer is typed: the prompt in green, the answer in white.
  platform::ClearSignalFlags();
  EXPECT_EQ(EndingOfRun("m7"), Ending::Stop());
  EXPECT_EQ(Row(15), ":> 7");
  EXPECT_EQ(ColorAt(1, 15), 2);
  EXPECT_EQ(ColorAt(4, 15), 15);
}

TEST_F(ConfigEditorTest, KeepsTheReservedByteNextUserIdAndLaterRecords) {
  const std::string other = KivDatBytes("other\\", 9, 1, 0, 7);
  dir_.WriteFile("kiv.dat", KivDatBytes("old\\", 0xA5, 777, 5, 513) + other);
  // A stored 5 shows as TRUE and becomes 1 at the first L, then 0.
  EXPECT_EQ(Run("lls"), EditorEnd::kSaved);
  EXPECT_TRUE(
      Saw(5, {"[B] Base User Directory       : old\\", "[M] Maximum User Size         : 777",
              "[L] Log users?                : TRUE"}));
  EXPECT_TRUE(Saw(7, {"[L] Log users?                : FALSE"}));
  EXPECT_EQ(dir_.ReadFile("kiv.dat"), KivDatBytes("old\\", 0xA5, 777, 0, 513) + other);
  EXPECT_TRUE(IsDirectory("old"));
}

TEST_F(ConfigEditorTest, QuitLeavesAnExistingFileAsItWas) {
  const std::string bytes = KivDatBytes("old\\", 3, 777, 0, 99);
  dir_.WriteFile("kiv.dat", bytes);
  EXPECT_EQ(Run("bnew\rm5\rlq"), EditorEnd::kNotSaved);
  EXPECT_EQ(dir_.ReadFile("kiv.dat"), bytes);
  EXPECT_FALSE(dir_.Exists("new"));
}

TEST_F(ConfigEditorTest, AFileShorterThanOneRecordStartsFromTheDefaults) {
  for (size_t size : {0, 100, 263}) {
    SCOPED_TRACE(size);
    dir_.WriteFile("kiv.dat", std::string(size, '\xFF'));
    EXPECT_EQ(Run("s"), EditorEnd::kSaved);
    EXPECT_TRUE(Saw(5, {"[B] Base User Directory       : users\\"}));
    EXPECT_EQ(dir_.ReadFile("kiv.dat"), kDefaultBytes);
  }
}

TEST_F(ConfigEditorTest, SaveRemovesTheProbeAndFindsTheDirectoryWithoutRegardToCase) {
  std::filesystem::create_directory(dir_ / "USERS");
  dir_.WriteFile("USERS/TEST.TST", "left by an earlier probe");
  dir_.WriteFile("USERS/keep.txt", "a caller's file");
  EXPECT_EQ(Run("s"), EditorEnd::kSaved);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path()))
    names.push_back(std::filesystem::relative(entry.path(), dir_.path()).string());
  std::sort(names.begin(), names.end());
  // kivuser.dat is made empty for the lock that kiv registers callers under.
  EXPECT_EQ(names, (std::vector<std::string>{"USERS", "USERS/keep.txt", "kiv.dat", "kivuser.dat"}));
}

TEST_F(ConfigEditorTest, ABaseDirectoryThatCannotBeMadeIsARuntimeErrorAfterSaving) {
  const struct {
    std::string answer;
    int error;
  } cases[] = {
      {"none\\sub", ENOENT},  // one level only: missing parents are not made
      {"plain.txt", EEXIST},  // a file holds the name
  };
  dir_.WriteFile("plain.txt", "not a directory");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(EndingOfRun("b" + c.answer + "\rs"), Ending::RuntimeError(c.error));
    EXPECT_EQ(dir_.ReadFile("kiv.dat"), KivDatBytes(c.answer + "\\", 0, 10000000, 1, 1));
    EXPECT_EQ(Row(14), "Configuration saved.");
  }
  EXPECT_FALSE(dir_.Exists("none"));
  EXPECT_EQ(dir_.ReadFile("plain.txt"), "not a directory");
}

TEST_F(ConfigEditorTest, AKivDatThatCannotBeWrittenIsARuntimeError) {
  std::filesystem::create_directory(dir_ / "kiv.dat");
  EXPECT_EQ(EndingOfRun("s"), Ending::RuntimeError(EISDIR));
  EXPECT_FALSE(IsDirectory("users"));
}

TEST_F(ConfigEditorTest, AReadOnlyKivDatIsARuntimeErrorAtStart) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  dir_.WriteFile("kiv.dat", kDefaultBytes);
  chmod((dir_ / "kiv.dat").c_str(), 0444);
  EXPECT_EQ(EndingOfRun("s"), Ending::RuntimeError(EACCES));
  EXPECT_TRUE(script_.seen.empty());  // no menu was offered
}

TEST_F(ConfigEditorTest, AStopSignalWhileWaitingEndsWithoutSaving) {
  for (std::string_view keys : {""sv, "l"sv, "bdata"sv, "m12"sv}) {
    SCOPED_TRACE(keys);
    platform::ClearSignalFlags();
    EXPECT_EQ(EndingOfRun(keys), Ending::Stop());
    EXPECT_FALSE(dir_.Exists("kiv.dat"));
  }
}

TEST(DirWritable, ProbesWithTestTstAndLeavesNothingBehind) {
  kiv::testing::TempDir dir;
  dir.Enter();
  std::filesystem::create_directory(dir / "users");
  EXPECT_TRUE(DirWritable("users\\"));  // the probe's doubled backslash
  EXPECT_TRUE(DirWritable("USERS"));
  EXPECT_TRUE(DirWritable(dir.path()));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "users"));
  EXPECT_FALSE(DirWritable("missing\\"));
  EXPECT_FALSE(dir.Exists("missing"));
}

}  // namespace
}  // namespace kiv::config
