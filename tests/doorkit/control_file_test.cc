#include "doorkit/control_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "doorkit/command_line.h"
#include "doorkit/door_session.h"
#include "tests/support/ending.h"
#include "tests/support/test_support.h"

namespace kiv::door {
namespace {

using kiv::testing::Ending;
using kiv::testing::EndingOf;

class ControlFileTest : public ::testing::Test {
 protected:
  ControlFileTest() { dir_.Enter(); }
  ~ControlFileTest() override { SetCommandLine({}); }

  // Writes kiv.cfg and reads it with the given command line.
  ControlFileResult Read(const std::string& contents, std::vector<std::string> parameters = {}) {
    dir_.WriteFile("kiv.cfg", contents);
    SetCommandLine(std::move(parameters));
    return ReadControlFile("kiv.cfg");
  }

  // Runs read and expects the error form on the local screen: BELs framing
  // "ERROR: " + message, a 2-second pause, and a start-up failure with the
  // message as its reason.
  static void ExpectError(kiv::testing::DoorFixture& door, Ending ending,
                          const std::string& message, const std::function<void()>& read) {
    std::string reason;
    EXPECT_EQ(EndingOf(read, &reason), ending);
    EXPECT_EQ(reason, message);
    std::string shown = ("ERROR: " + message).substr(0, platform::kScreenColumns);
    shown.erase(shown.find_last_not_of(' ') + 1);
    EXPECT_EQ(door.ScreenRow(1), shown);
    EXPECT_EQ(door.console().screen().bells(), 4);
    EXPECT_EQ(door.clock().slept_ms(), 2000);
  }

  kiv::testing::TempDir dir_;
  kiv::testing::DoorFixture door_;
};

TEST(SuffixedFileNameTest, PutsTheSuffixBeforeTheExtension) {
  const std::string long_directory(76, 'd');
  struct Case {
    std::string name, suffix, joined;
  } cases[] = {
      {"kiv.cfg", "7", "kiv7.cfg"},
      {"kiv.cfg", "", "kiv.cfg"},
      {"C:\\DOORS\\KIV\\kiv.cfg", "12", "C:\\DOORS\\KIV\\kiv12.cfg"},
      {"doors/kiv.cfg", "2", "doors/kiv2.cfg"},
      {"C:kiv.cfg", "3", "C:kiv3.cfg"},
      {"kiv", "7", "kiv7"},
      {"C:\\DOOR.D\\kiv", "7", "C:\\DOOR.D\\kiv7"},
      {"my.door.cfg", "7", "my.door7.cfg"},
      // Only the first 79 characters are split: here "dd...d/ki".
      {long_directory + "/kiv.cfg", "7", long_directory + "/ki7"},
  };
  for (const Case& c : cases) EXPECT_EQ(SuffixedFileName(c.name, c.suffix), c.joined) << c.name;
}

struct KeywordCase {
  const char* file;
  std::function<bool(const DoorConfig&)> holds;
};

TEST_F(ControlFileTest, EachKeywordSetsItsField) {
  using enum BbsType;
  const KeywordCase cases[] = {
      {"BBSTYPE DOORSYS", [](auto& s) { return s.BbsType == kDoorSys; }},
      {"bbstype doorsys", [](auto& s) { return s.BbsType == kDoorSys; }},
      {"  BbsType   Pcb15  ", [](auto& s) { return s.BbsType == kPcb15; }},
      {"STATUS OFF", [](auto& s) { return !s.StatusLineOn; }},
      {"STATUS OFF\r\nstatus on", [](auto& s) { return s.StatusLineOn; }},
      {"DIGI", [](auto& s) { return s.Comm == CommMethod::kDigi; }},
      {"FOSSIL", [](auto& s) { return s.Comm == CommMethod::kFossil; }},
      {"XFOSSIL", [](auto& s) { return s.Comm == CommMethod::kExtendedFossil; }},
      {"LOCKBAUD 115200", [](auto& s) { return s.LockedBaud == 115200; }},
      {"STATFORE 14", [](auto& s) { return s.StatusForeground == 14; }},
      {"STATBACK 4", [](auto& s) { return s.StatusBackground == 4; }},
      {"MAXTIME 60", [](auto& s) { return s.MaxTime == 60; }},
      {"MAXTIME 65596", [](auto& s) { return s.MaxTime == 60; }},
      {"MONO", [](auto& s) { return !s.LocalColor; }},
      {"MONO\r\nCOLOR", [](auto& s) { return s.LocalColor; }},
      {"COLOR1", [](auto& s) { return s.DorinfoGraphicsShift; }},
      {"UTF8", [](auto& s) { return s.Utf8; }},
      {"utf8\r\nMONO", [](auto& s) { return s.Utf8 && !s.LocalColor; }},
      {"COMPORT 3", [](auto& s) { return s.ComPort == 3; }},
      {"COMPORT COM3", [](auto& s) { return s.ComPort == 0; }},
      {"MAXTIME 60\r\nMAXTIME 30", [](auto& s) { return s.MaxTime == 30; }},
      {"BBSTYPE LOCAL\r\nFOSSIL",
       [](auto& s) { return s.BbsType == kLocal && s.Comm == CommMethod::kFossil; }},
      {"FOSSIL\nMAXTIME 45\n",
       [](auto& s) { return s.Comm == CommMethod::kFossil && s.MaxTime == 45; }},
      // What sysops' editors leave: tabs, a UTF-8 byte-order mark, CR alone.
      {"BBSTYPE\tDOORSYS", [](auto& s) { return s.BbsType == kDoorSys; }},
      {"\tbbstype \t doorsys\t", [](auto& s) { return s.BbsType == kDoorSys; }},
      {"MAXTIME 30\t", [](auto& s) { return s.MaxTime == 30; }},
      {"MONO\tCOLOR", [](auto& s) { return !s.LocalColor; }},
      {"\xEF\xBB\xBF" "BBSTYPE DOORSYS\r\n", [](auto& s) { return s.BbsType == kDoorSys; }},
      {"BBSTYPE DOORSYS\rFOSSIL\r",
       [](auto& s) { return s.BbsType == kDoorSys && s.Comm == CommMethod::kFossil; }},
      {"", [](auto& s) { return s.Telnet == TelnetMode::kAuto; }},
      {"telnet", [](auto& s) { return s.Telnet == TelnetMode::kOn; }},
      {"RAW", [](auto& s) { return s.Telnet == TelnetMode::kOff; }},
      {"TELNET\r\nRAW", [](auto& s) { return s.Telnet == TelnetMode::kOff; }},
      {"RAW\r\nTELNET", [](auto& s) { return s.Telnet == TelnetMode::kOn; }},
      {"", [](auto& s) { return s.UploadQuota; }},
      {"quota off", [](auto& s) { return !s.UploadQuota; }},
      {"QUOTA OFF\r\nQUOTA ON", [](auto& s) { return s.UploadQuota; }},
      {"", [](auto& s) { return !s.EscapeControls; }},
      {"escctl", [](auto& s) { return s.EscapeControls; }},
      {"", [](auto& s) { return s.MonitorOn && s.MonitorDir.empty(); }},
      {"MONITOR OFF", [](auto& s) { return !s.MonitorOn; }},
      {"monitor off\r\nMONITOR ON", [](auto& s) { return s.MonitorOn; }},
      {"MONITORDIR /var/run/Kiv Doors\t",
       [](auto& s) { return s.MonitorDir == "/var/run/Kiv Doors"; }},
      {"", [](auto& s) { return s.SandboxOn; }},
      {"sandbox off", [](auto& s) { return !s.SandboxOn; }},
      {"SANDBOX OFF\r\nSANDBOX ON", [](auto& s) { return s.SandboxOn; }},
  };
  for (const KeywordCase& c : cases) {
    ResetDoorSession();
    Read(c.file);
    EXPECT_TRUE(c.holds(Config())) << c.file;
  }
}

TEST_F(ControlFileTest, TheStrongestCommMethodNamedWins) {
  const std::pair<const char*, CommMethod> cases[] = {
      {"", CommMethod::kInternal},
      {"DIGI\r\nFOSSIL\r\n", CommMethod::kFossil},
      {"FOSSIL\r\nDIGI\r\n", CommMethod::kFossil},
      {"FOSSIL\r\nXFOSSIL\r\n", CommMethod::kExtendedFossil},
      {"XFOSSIL\r\nFOSSIL\r\n", CommMethod::kExtendedFossil},
      {"XFOSSIL\r\nDIGI\r\n", CommMethod::kExtendedFossil},
      {"DIGI\r\ndigi\r\n", CommMethod::kDigi},
  };
  for (const auto& [file, method] : cases) {
    Read(file);
    EXPECT_EQ(Config().Comm, method) << file;
  }
}

// Older control files give each UART's base address and IRQ; the kernel owns
// those, so the lines are taken without a warning and change nothing.
TEST_F(ControlFileTest, PortLinesAreAcceptedAndIgnored) {
  ControlFileResult result = Read(
      "PORT1 3E8 7\r\n"
      "port2 $2E8 5\r\n"
      "PORT3\t2F8\t10\r\n"
      "PORT4\r\n"
      "PORT5 3F8 4\r\n");  // not a keyword
  ASSERT_EQ(result.unmatched_lines.size(), 1u);
  EXPECT_EQ(result.unmatched_lines[0].number, 5);
  EXPECT_EQ(Config().Comm, CommMethod::kInternal);
  EXPECT_EQ(Config().ComPort, 0);
}

TEST_F(ControlFileTest, EveryBbsTypeName) {
  using enum BbsType;
  const std::pair<const char*, BbsType> names[] = {
      {"LOCAL", kLocal},   {"QUICK", kQuick},     {"PCB12", kPcb12},       {"WWIV", kWwiv},
      {"PCB15", kPcb15},   {"RBBS", kRbbs},       {"PHOENIX", kPhoenix},   {"DORINFO1", kDorinfo1},
      {"PCB14", kPcb14},   {"DOORSYS", kDoorSys}, {"SPITFIRE", kSpitfire}, {"2AM", kTwoAm},
      {"TRIBBS", kTribbs}, {"DOOR32", kDoor32},
  };
  for (const auto& [name, bbs_type] : names) {
    Read(std::string("BBSTYPE ") + name + "\r\n");
    EXPECT_EQ(Config().BbsType, bbs_type) << name;
  }
}

TEST_F(ControlFileTest, CommentsFreeTextAndUnknownWordsChangeNothing) {
  ControlFileResult result = Read(
      ";FOSSIL\r\n"
      " ;DIGI\r\n"
      "  ;FOSSIL\r\n"  // not a comment: its first word ";FOSSIL" is no keyword
      "\t;DIGI\r\n"
      "SYSOPFIRST Jan ; de Vries\r\n"
      "SYSOPLAST\r\n"
      "BBSNAME STATUS MAYBE\r\n"
      "PAUSECODE BBSTYPE FIDO\r\n"
      "WHATEVER 5\r\n"
      "\r\n"
      "     \r\n"
      " \t \r\n"
      "FOSSILS\r\n"
      "\xEF\xBB\xBF" "DIGI\r\n");  // a byte-order mark counts only at the start
  const DoorConfig& s = Config();
  EXPECT_EQ(s.Comm, CommMethod::kInternal);
  EXPECT_EQ(s.BbsType, BbsType::kLocal);
  EXPECT_TRUE(s.LocalColor);
  EXPECT_TRUE(s.StatusLineOn);
  // The lines that name no keyword are kept, numbered, for the start-up report.
  std::vector<std::pair<int, std::string>> unmatched;
  for (const ControlFileLine& line : result.unmatched_lines)
    unmatched.emplace_back(line.number, line.text);
  EXPECT_EQ(unmatched, (std::vector<std::pair<int, std::string>>{
                           {3, "  ;FOSSIL"},
                           {9, "WHATEVER 5"},
                           {13, "FOSSILS"},
                           {14, "\xEF\xBB\xBF" "DIGI"}}));
}

TEST_F(ControlFileTest, AnEmptyFileLeavesTheDefaults) {
  DoorConfig& s = WritableConfig();
  s.MaxTime = 5;
  s.LocalColor = false;
  s.BbsType = BbsType::kDorinfo1;
  s.StatusLineOn = false;
  s.DorinfoGraphicsShift = s.NetworkTimeSlice = s.LocalScreenOff = s.Utf8 = true;
  s.Comm = CommMethod::kExtendedFossil;
  s.LockedBaud = 2400;
  s.DropFilePath = "C:\\OLD\\";
  s.ControlFileSuffix = "9";
  s.Telnet = TelnetMode::kOn;
  s.ComPort = 2;  // DoorInit's field, not a configuration default

  Read("");
  EXPECT_EQ(s.MaxTime, 999);
  EXPECT_TRUE(s.LocalColor);
  EXPECT_EQ(s.BbsType, BbsType::kLocal);
  EXPECT_TRUE(s.StatusLineOn);
  EXPECT_FALSE(s.DorinfoGraphicsShift || s.NetworkTimeSlice || s.LocalScreenOff || s.Utf8);
  EXPECT_EQ(s.Comm, CommMethod::kInternal);
  EXPECT_EQ(s.LockedBaud, 0);
  EXPECT_EQ(s.Telnet, TelnetMode::kAuto);
  EXPECT_EQ(s.DropFilePath, "");
  EXPECT_EQ(s.ControlFileSuffix, "");
  EXPECT_EQ(s.ComPort, 2);
}

TEST_F(ControlFileTest, SwitchesApplyAfterTheDefaultsAndBeforeTheFile) {
  Read("", {"/B19200", "/V", "/W", "/C2", "/U"});
  EXPECT_EQ(Config().LockedBaud, 19200);
  EXPECT_TRUE(Config().Utf8);
  EXPECT_TRUE(Config().LocalScreenOff);
  EXPECT_TRUE(Config().NetworkTimeSlice);
  EXPECT_EQ(Config().ComPort, 2);

  Read("COMPORT 3\r\nLOCKBAUD 9600\r\n", {"/C2", "/B19200"});
  EXPECT_EQ(Config().ComPort, 3);
  EXPECT_EQ(Config().LockedBaud, 9600);
}

TEST_F(ControlFileTest, TheBbsTypeSwitchesWinOverTheFile) {
  struct Case {
    std::vector<std::string> parameters;
    BbsType bbs_type;
  } cases[] = {
      {{}, BbsType::kDoorSys},
      {{"/L"}, BbsType::kLocal},
      {{"/F"}, BbsType::kTestUser},
      {{"/H"}, BbsType::kTestUser},
      {{"/L", "/F"}, BbsType::kTestUser},
      {{"/F", "/L"}, BbsType::kLocal},
  };
  for (const Case& c : cases) {
    Read("BBSTYPE DOORSYS\r\n", c.parameters);
    EXPECT_EQ(Config().BbsType, c.bbs_type) << ::testing::PrintToString(c.parameters);
  }
}

TEST_F(ControlFileTest, TheSuffixSelectsTheControlFile) {
  dir_.WriteFile("kiv7.cfg", "MAXTIME 70\r\n");
  dir_.WriteFile("kiv12.cfg", "MAXTIME 12\r\n");
  Read("MAXTIME 10\r\n", {"/M7"});
  EXPECT_EQ(Config().MaxTime, 70);
  Read("MAXTIME 10\r\n", {"/M123"});
  EXPECT_EQ(Config().MaxTime, 12);
  Read("MAXTIME 10\r\n");
  EXPECT_EQ(Config().MaxTime, 10);
}

TEST_F(ControlFileTest, MirvoxCtlServesWhenTheNamedFileIsMissing) {
  dir_.WriteFile("mirvox.ctl", "BBSTYPE TRIBBS\r\n");
  // kiv.cfg is there, but /M asks for kiv5.cfg: the fallback has no suffix.
  Read("BBSTYPE DOORSYS\r\n", {"/M5"});
  EXPECT_EQ(Config().BbsType, BbsType::kTribbs);
}

TEST_F(ControlFileTest, FileNamesAreFoundWithoutRegardToCase) {
  dir_.WriteFile("KIV.CFG", "MAXTIME 33\r\n");
  ReadControlFile("kiv.cfg");
  EXPECT_EQ(Config().MaxTime, 33);
}

// The full path: a door started in the wrong directory shows where it looked.
TEST_F(ControlFileTest, MissingControlFileNamesTheSuffixedName) {
  ExpectError(door_, Ending::StartFailure(ENOENT),
              "cannot open the control file " + dir_.path() + "/kiv.cfg: No such file or directory",
              [] { ReadControlFile("kiv.cfg"); });
}

TEST_F(ControlFileTest, MissingControlFileWithSuffix) {
  SetCommandLine({"/M7"});
  ExpectError(
      door_, Ending::StartFailure(ENOENT),
      "cannot open the control file " + dir_.path() + "/kiv7.cfg: No such file or directory",
      [] { ReadControlFile("kiv.cfg"); });
}

TEST_F(ControlFileTest, InvalidValuesEndTheProgramNamingTheLine) {
  const std::string types =
      " (LOCAL QUICK PCB12 WWIV PCB15 RBBS PHOENIX DORINFO1 PCB14 DOORSYS SPITFIRE 2AM TRIBBS "
      "DOOR32)";
  struct Case {
    std::string file, reason;
  } cases[] = {
      {"STATUS\r\n", "kiv.cfg line 1: STATUS takes ON or OFF"},
      {"STATUS MAYBE\r\n", "kiv.cfg line 1: STATUS takes ON or OFF, not MAYBE"},
      {"MONITOR\r\n", "kiv.cfg line 1: MONITOR takes ON or OFF"},
      {"MAXTIME 60\r\nMONITOR 1\r\n", "kiv.cfg line 2: MONITOR takes ON or OFF, not 1"},
      {"SANDBOX NO\r\n", "kiv.cfg line 1: SANDBOX takes ON or OFF, not NO"},
      {"BBSTYPE\r\n", "kiv.cfg line 1: BBSTYPE names no BBS type" + types},
      {"BBSTYPE FIDO\r\n", "kiv.cfg line 1: BBSTYPE FIDO is not a BBS type kiv knows" + types},
      {"FOSSIL\r\nBBSTYPE\tDOORSYS\r\nBBSTYPE DOORSYS.\r\n",
       "kiv.cfg line 3: BBSTYPE DOORSYS. is not a BBS type kiv knows" + types},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    kiv::testing::DoorFixture fresh_screen;
    ExpectError(fresh_screen, Ending::StartFailure(EINVAL), c.reason, [&] { Read(c.file); });
  }
}

}  // namespace
}  // namespace kiv::door
