// The drop-file readers, each with a good, a truncated, an empty and a
// garbage file, then the rules that each format bends.
#include "doorkit/drop_file_readers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>

#include "doorkit/command_line.h"
#include "doorkit/control_file.h"
#include "doorkit/door_init.h"
#include "doorkit/door_session.h"
#include "doorkit/drop_file.h"
#include "platform/dos_files.h"
#include "platform/program_end.h"
#include "tests/support/ending.h"
#include "tests/support/test_support.h"

namespace kiv::door {
namespace {

using kiv::testing::DoorFixture;
using kiv::testing::Ending;
using kiv::testing::EndingOf;
using kiv::testing::TempDir;
using enum GraphicsMode;

// A text file with CR LF line ends.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The text up to and including the first marker: a file cut off mid-line.
std::string CutAfter(const std::string& text, const std::string& marker) {
  return text.substr(0, text.find(marker) + marker.size());
}

// A 128-byte PCBOARD.SYS record of blanks with the given fields in place.
std::string Record(std::initializer_list<std::pair<size_t, std::string>> fields) {
  std::string record(128, ' ');
  for (const auto& [offset, bytes] : fields) record.replace(offset, bytes.size(), bytes);
  return record;
}

// Bytes given as text: "\x00" and friends cut string literals short.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes += static_cast<char>(v);
  return bytes;
}

// Seconds in the Microsoft Binary Format, as PCBoard 12 writes them.
const std::string kMbf36000 = Bytes({0x00, 0xA0, 0x0C, 0x90});
const std::string kMbf36090 = Bytes({0x00, 0xFA, 0x0C, 0x90});
const std::string kMbf3600_5 = Bytes({0x00, 0x08, 0x61, 0x8C});
const std::string kMbf15360 = Bytes({0x00, 0x00, 0x70, 0x8E});
const std::string kMbfZero = Bytes({0x00, 0x00, 0x00, 0x00});

const std::string kDorinfo = Lines({"KIV TEST BBS", "JAN", "SYSOP", "COM2", "2400 BAUD,N,8,1", " 0",
                                    "Mary", "Jones", "Springfield", " 1 ", "100", " 45  "});
const std::string kPcboard12 =
    Record({{10, "9600"},
            {14, std::string("john q public\0\0\0\0\0\0\0\0\0\0\0\0", 25)},
            {57, "1"},
            {72, kMbf36000},
            {76, kMbf3600_5},
            {80, kMbf36090}});
const std::string kChain = Lines({"7",
                                  "mary ann jones",
                                  "Mary Jones",
                                  "",
                                  "31",
                                  "F",
                                  "1200.00",
                                  "03/05/95",
                                  "80",
                                  "25",
                                  "50",
                                  "0",
                                  "0",
                                  "1",
                                  "1",
                                  "  2730.50",
                                  "C:\\WWIV\\GFILES\\",
                                  "C:\\WWIV\\DATA\\",
                                  "LOG.TXT",
                                  "2400",
                                  "2",
                                  "KIV TEST BBS",
                                  "The Sysop"});
const std::string kPcboard15 = Record({{11, "Y"},
                                       {13, "38400"},
                                       {18, "14400"},
                                       {25, "mary           "},
                                       {84, "mary jones               "},
                                       {109, Bytes({45, 0})},
                                       {125, "2"},
                                       {127, Bytes({0})}});
const std::string kInfoBbs =
    Lines({"John Smith", "38400", "1", "100", "FALSE", "", "45", "TRUE", "x"});
const std::string kDoorSys = Lines(
    {"COM2:",    "19200",          "8",           "1",        "14400",    "Y",      "Y",   "Y",
     "Y",        "Mary Ann Jones", "Springfield", "555-1212", "555-1213", "secret", "100", "12",
     "01/01/95", "2700",           "45",          "GR",       "25",       "Y"});
const std::string kSfdoors = Lines(
    {"7", "john smith", "secret", "JOHN", "2400", "1", "45", "585", "C:\\SF\\", "true", "100"});
const std::string kJumper = Lines({"KIV TEST BBS", "The", "Sysop", "", "Mary", "Jones", "x", "45",
                                   "2", "9600", "", "", "", "", "TRUE", "TRUE"});
const std::string kDoor32 = Lines({"2", "-1", "38400", "Mystic BBS 1.12 A48", "17", "Mary Jones",
                                   "Lady M", "100", "45", "1", "3"});
const std::string kTribbs = Lines({"7", "john smith", "secret", "100", "N", "Y", "45", "555-1212",
                                   "Springfield", "01/01/95", "3", "2", "14400", "38400", "Y"});

// Garbage: no numbers, no flags, lines ended every which way.
const std::string kJunkLine = "#\xB1\x07 %\xFE!";
// The junk line as a name: its control byte (the BEL) removed.
const std::string kJunkName = "#\xB1 %\xFE!";
const std::string kJunkFirst = "#\xB1", kJunkLast = "%\xFE!";
std::string TextGarbage() {
  std::string text;
  for (int i = 0; i < 10; ++i) text += kJunkLine + "\r\n" + kJunkLine + "\n" + kJunkLine + "\r\n";
  return text;
}
const std::string kBinaryGarbage(128, '\xFF');

struct Caller {
  std::string first, last;
  int com_port;
  int32_t baud;
  int time_left;
  GraphicsMode graphics;
  bool local;
};

struct ReaderCase {
  const char* what;
  BbsType bbs_type;
  std::string file_name;  // spelled otherwise than the reader spells it
  std::string bytes;
  Caller caller;
};

class DropFileReadersTest : public ::testing::Test {
 protected:
  DropFileReadersTest() { dir_.Enter(); }
  ~DropFileReadersTest() override { SetCommandLine({}); }

  // Writes the drop file in the current directory and reads it.
  static void Read(BbsType bbs_type, const std::string& file_name, const std::string& bytes) {
    WriteHere(file_name, bytes);
    WritableConfig().BbsType = bbs_type;
    ReadDropFile();
  }
  static void WriteHere(const std::string& file_name, const std::string& bytes) {
    std::FILE* f = std::fopen(file_name.c_str(), "wb");
    ASSERT_NE(f, nullptr) << file_name;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

  TempDir dir_;
  DoorFixture door_;
};

void ExpectCaller(const Caller& want) {
  const DoorConfig& s = Config();
  EXPECT_EQ(s.UserFirstName, want.first);
  EXPECT_EQ(s.UserLastName, want.last);
  EXPECT_EQ(s.ComPort, want.com_port);
  EXPECT_EQ(s.Baud, want.baud);
  EXPECT_EQ(s.TimeLeft, want.time_left);
  EXPECT_EQ(s.GraphicsMode, want.graphics);
  EXPECT_EQ(s.LocalMode, want.local);
}

TEST_F(DropFileReadersTest, EachReaderWithAGoodAShortAnEmptyAndAGarbageFile) {
  const std::string& jf = kJunkFirst;
  const std::string& jl = kJunkLast;
  const std::string ff25(25, '\xFF'), ff15(15, '\xFF');
  // clang-format off
  const ReaderCase cases[] = {
      {"DORINFO good", BbsType::kRbbs, "dorinfo1.def", kDorinfo,
       {"MARY", "JONES", 2, 2400, 45, kLineDrawing, false}},
      {"DORINFO short", BbsType::kRbbs, "dorinfo1.def", CutAfter(kDorinfo, "Ma"),
       {"MA", "", 2, 2400, 0, kPlainText, false}},
      {"DORINFO empty", BbsType::kRbbs, "dorinfo1.def", "", {"", "", 0, 0, 0, kPlainText, true}},
      {"DORINFO garbage", BbsType::kRbbs, "dorinfo1.def", TextGarbage(),
       {kJunkName, kJunkName, 0, 0, 0, kPlainText, true}},

      {"PCB12 good", BbsType::kPcb12, "pcboard.sys", kPcboard12,
       {"JOHN", "QPUBLIC", 0, 9600, 59, kAnsi, false}},
      {"PCB12 short", BbsType::kPcb12, "pcboard.sys", kPcboard12.substr(0, 20),
       {"JOHN", "Q", 0, 9600, 0, kAnsi, false}},
      {"PCB12 empty", BbsType::kPcb12, "pcboard.sys", "", {"", "", 0, 300, 0, kAnsi, false}},
      {"PCB12 garbage", BbsType::kPcb12, "pcboard.sys", kBinaryGarbage,
       {ff25, "", 0, 300, -32768, kAnsi, false}},

      {"CHAIN good", BbsType::kWwiv, "CHAIN.TXT", kChain,
       {"MARY", "ANNJONES", 2, 2400, 45, kAnsi, false}},
      {"CHAIN short", BbsType::kWwiv, "CHAIN.TXT", CutAfter(kChain, "50\r\n0"),
       {"MARY", "ANNJONES", 0, 0, 0, kAnsi, false}},
      {"CHAIN empty", BbsType::kWwiv, "CHAIN.TXT", "", {"", "", 0, 0, 0, kAnsi, false}},
      {"CHAIN garbage", BbsType::kWwiv, "CHAIN.TXT", TextGarbage(),
       {jf, jl, 0, 0, 0, kAnsi, false}},

      {"PCB14 good", BbsType::kPcb14, "PCBOARD.SYS", kPcboard15,
       {"MARY", "JONES", 2, 38400, 45, kAnsi, false}},
      {"PCB14 short", BbsType::kPcb14, "PCBOARD.SYS", kPcboard15.substr(0, 90),
       {"MARY", "J", 0, 38400, 0, kAnsi, true}},
      {"PCB14 empty", BbsType::kPcb14, "PCBOARD.SYS", "", {"", "", 0, 0, 0, kPlainText, true}},
      {"PCB15 garbage", BbsType::kPcb15, "PCBOARD.SYS", kBinaryGarbage,
       {ff15, ff25, 0, 0, -1, kRip, true}},

      {"INFO good", BbsType::kPhoenix, "INFO.BBS", kInfoBbs,
       {"JOHN", "SMITH", 1, 38400, 45, kAnsi, false}},
      {"INFO short", BbsType::kPhoenix, "INFO.BBS", CutAfter(kInfoBbs, "FALSE\r\n"),
       {"JOHN", "SMITH", 1, 38400, 0, kPlainText, false}},
      {"INFO empty", BbsType::kPhoenix, "INFO.BBS", "", {"", "", 0, 0, 0, kPlainText, false}},
      {"INFO garbage", BbsType::kPhoenix, "INFO.BBS", TextGarbage(),
       {jf, jl, 0, 0, 0, kPlainText, false}},

      {"DOOR.SYS good", BbsType::kDoorSys, "door.sys", kDoorSys,
       {"MARY", "ANNJONES", 2, 14400, 45, kAnsi, false}},
      {"DOOR.SYS short", BbsType::kDoorSys, "door.sys", CutAfter(kDoorSys, "Mary Ann Jo"),
       {"MARY", "ANNJO", 2, 14400, 0, kPlainText, false}},
      {"DOOR.SYS empty", BbsType::kDoorSys, "door.sys", "", {"", "", 0, 0, 0, kPlainText, true}},
      {"DOOR.SYS garbage", BbsType::kDoorSys, "door.sys", TextGarbage(),
       {jf, jl, 0, 0, 0, kPlainText, true}},

      {"SFDOORS good", BbsType::kSpitfire, "sfdoors.dat", kSfdoors,
       {"JOHN", "SMITH", 1, 2400, 45, kAnsi, false}},
      {"SFDOORS short", BbsType::kSpitfire, "sfdoors.dat", CutAfter(kSfdoors, "240"),
       {"JOHN", "SMITH", 0, 240, 0, kPlainText, true}},
      {"SFDOORS empty", BbsType::kSpitfire, "sfdoors.dat", "", {"", "", 0, 0, 0, kPlainText, true}},
      {"SFDOORS garbage", BbsType::kSpitfire, "sfdoors.dat", TextGarbage(),
       {jf, jl, 0, 0, 0, kPlainText, true}},

      {"JUMPER good", BbsType::kTwoAm, "Jumper.Dat", kJumper,
       {"MARY", "JONES", 2, 9600, 45, kAnsi, false}},
      {"JUMPER short", BbsType::kTwoAm, "Jumper.Dat", CutAfter(kJumper, "TRUE"),
       {"MARY", "JONES", 2, 9600, 45, kPlainText, false}},
      {"JUMPER empty", BbsType::kTwoAm, "Jumper.Dat", "", {"", "", 0, 0, 0, kPlainText, true}},
      {"JUMPER garbage", BbsType::kTwoAm, "Jumper.Dat", TextGarbage(),
       {kJunkName, kJunkName, 0, 0, 0, kPlainText, true}},

      {"TRIBBS good", BbsType::kTribbs, "tribbs.sys", kTribbs,
       {"JOHN", "SMITH", 2, 38400, 45, kAnsi, false}},
      {"TRIBBS short", BbsType::kTribbs, "tribbs.sys", CutAfter(kTribbs, "14400"),
       {"JOHN", "SMITH", 2, 0, 45, kAnsi, true}},
      {"TRIBBS empty", BbsType::kTribbs, "tribbs.sys", "", {"", "", 0, 0, 0, kPlainText, true}},
      {"TRIBBS garbage", BbsType::kTribbs, "tribbs.sys", TextGarbage(),
       {jf, jl, 0, 0, 0, kPlainText, true}},

      // A time left that cannot be minutes, a missing one included, is MaxTime.
      {"DOOR32 good", BbsType::kDoor32, "door32.sys", kDoor32,
       {"MARY", "JONES", 0, 38400, 45, kAnsi, false}},
      {"DOOR32 short", BbsType::kDoor32, "door32.sys", CutAfter(kDoor32, "Mary Jo"),
       {"MARY", "JO", 0, 38400, 999, kAnsi, false}},
      {"DOOR32 empty", BbsType::kDoor32, "door32.sys", "", {"", "", 0, 0, 999, kAnsi, true}},
      {"DOOR32 garbage", BbsType::kDoor32, "door32.sys", TextGarbage(),
       {jf, jl, 0, 0, 999, kPlainText, true}},
  };
  // clang-format on
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Enter();
    DoorFixture door;
    // The BBS's directory, as the BBS names it.
    ASSERT_TRUE(platform::MakeDirectory("Drop"));
    dir.WriteFile("Drop/" + c.file_name, c.bytes);
    WritableConfig().DropFilePath = "Drop\\";
    WritableConfig().BbsType = c.bbs_type;
    EXPECT_EQ(EndingOf([] { ReadDropFile(); }), Ending::None());
    ExpectCaller(c.caller);
  }
}

TEST_F(DropFileReadersTest, MissingFileEndsWithItsReadersMessage) {
  struct Case {
    BbsType bbs_type;
    uint8_t node;
    std::string opening;  // the line shown before the file is opened
    std::string error;
  } cases[] = {
      {BbsType::kQuick, 1, "", "Can't open DORINFO1.DEF"},
      {BbsType::kPcb12, 1, "", "Can't read system file PCBOARD.SYS"},
      {BbsType::kWwiv, 1, "Opening file \"Chain.txt\"", "Error in opening \"Chain.txt\""},
      {BbsType::kPcb15, 1, "", "... Unable to open pcboard.sys file..."},
      {BbsType::kRbbs, 12, "", "Can't open DORINFOC.DEF"},
      {BbsType::kPhoenix, 1, "Opening file \"info.bbs\"", "Error in opening \"info.bbs\""},
      {BbsType::kDorinfo1, 4, "", "Can't open DORINFO1.DEF"},
      {BbsType::kPcb14, 1, "", "... Unable to open pcboard.sys file..."},
      {BbsType::kDoorSys, 1, "Opening \"DOOR.SYS\".", "Cannot load DOOR.SYS"},
      {BbsType::kSpitfire, 1, "Opening \"SFDOORS.DAT\".", "Cannot load SFDOORS.DAT"},
      {BbsType::kTwoAm, 1, "Opening JUMPER.DAT", "Cannot open JUMPER.DAT"},
      {BbsType::kTribbs, 1, "Opening TRIBBS.SYS", "Cannot open TRIBBS.SYS"},
      {BbsType::kDoor32, 1, "Opening DOOR32.SYS", "Cannot open DOOR32.SYS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.bbs_type));
    TempDir dir;
    dir.Enter();
    DoorFixture door;
    WritableConfig().BbsType = c.bbs_type;
    WritableConfig().Node = c.node;
    std::string reason;
    EXPECT_EQ(EndingOf([] { ReadDropFile(); }, &reason), Ending::StartFailure(ENOENT));
    // For the sysop: the file looked for, in full, and why it was not read.
    EXPECT_TRUE(reason.starts_with(c.error + ": " + dir.path() + "/")) << reason;
    EXPECT_TRUE(reason.ends_with(": No such file or directory (/P names the drop file's folder)"))
        << reason;
    const int error_row = c.opening.empty() ? 1 : 2;
    if (!c.opening.empty()) {
      EXPECT_EQ(door.ScreenRow(1), c.opening);
    }
    EXPECT_EQ(door.ScreenRow(error_row), "ERROR: " + c.error);
    EXPECT_EQ(door.console().screen().bells(), 4);
    EXPECT_EQ(door.clock().slept_ms(), 2000);
  }
}

TEST_F(DropFileReadersTest, DropFileIsLookedForInDropFilePathOnly) {
  dir_.WriteFile("DOOR.SYS", kDoorSys);
  ASSERT_TRUE(platform::MakeDirectory("bbs"));
  WritableConfig().DropFilePath = "bbs\\";
  WritableConfig().BbsType = BbsType::kDoorSys;
  std::string reason;
  EXPECT_EQ(EndingOf([] { ReadDropFile(); }, &reason), Ending::StartFailure(ENOENT));
  EXPECT_EQ(reason,
            "Cannot load DOOR.SYS: " + dir_.path() + "/bbs/DOOR.SYS: No such file or directory");
}

// DOOR.SYS with one line (numbered from 1) replaced.
std::string DoorSysWith(int number, const std::string& text) {
  std::string lines = kDoorSys;
  size_t start = 0;
  for (int i = 1; i < number; ++i) start = lines.find("\r\n", start) + 2;
  return lines.replace(start, lines.find("\r\n", start) - start, text);
}

TEST_F(DropFileReadersTest, TheFolderOfPIsTakenInItsOwnCase) {
  // Two nodes of one BBS whose folders differ only in case.
  ASSERT_EQ(mkdir("Node1", 0700), 0);
  ASSERT_EQ(mkdir("node1", 0700), 0);
  dir_.WriteFile("Node1/DOOR.SYS", DoorSysWith(10, "Ann Other"));
  dir_.WriteFile("node1/DOOR.SYS", DoorSysWith(10, "Bob Caller"));
  WritableConfig().BbsType = BbsType::kDoorSys;
  for (std::string folder : {"node1", "Node1"}) {
    SetCommandLine({"/P" + dir_.path() + "/" + folder});
    ApplyCommandLineSwitches();
    EXPECT_EQ(EndingOf([] { ReadDropFile(); }), Ending::None());
    EXPECT_EQ(Config().UserFirstName, folder == "node1" ? "BOB" : "ANN") << folder;
    EXPECT_EQ(platform::TakeEndNotes(), "");
  }
  SetCommandLine({"/P" + dir_.path() + "/NODE1"});
  ApplyCommandLineSwitches();
  EXPECT_EQ(EndingOf([] { ReadDropFile(); }), Ending::StartFailure(ENOENT));
  EXPECT_EQ(door_.ScreenRow(door_.console().screen().WhereY() - 1), "ERROR: Cannot load DOOR.SYS");
}

TEST_F(DropFileReadersTest, OfNamesThatDifferOnlyInCaseTheNewestIsReadAndNoted) {
  WriteHere("DOOR.SYS", DoorSysWith(10, "Stale Caller"));
  WriteHere("door.sys", DoorSysWith(10, "Fresh Caller"));
  const timespec old_times[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, "DOOR.SYS", old_times, 0), 0);
  WritableConfig().BbsType = BbsType::kDoorSys;
  ReadDropFile();
  EXPECT_EQ(Config().UserFirstName, "FRESH");
  EXPECT_EQ(platform::TakeEndNotes(),
            "kiv: the door directory holds door.sys and DOOR.SYS: door.sys, the newest, is read\n");

  ASSERT_TRUE(platform::MakeDirectory("bbs"));
  WriteHere("bbs/Door32.Sys", kDoor32);
  WriteHere("bbs/DOOR32.SYS", Lines({"2", "-1", "38400", "BBS", "5", "Old Caller"}));
  ASSERT_EQ(utimensat(AT_FDCWD, "bbs/DOOR32.SYS", old_times, 0), 0);
  WritableConfig().DropFilePath = "bbs\\";
  WritableConfig().BbsType = BbsType::kDoor32;
  ReadDropFile();
  EXPECT_EQ(Config().UserFirstName, "MARY");
  EXPECT_EQ(platform::TakeEndNotes(),
            "kiv: bbs/ holds Door32.Sys and DOOR32.SYS: Door32.Sys, the newest, is read\n");
}

// DOOR.SYS line 4, DOOR32.SYS and TRIBBS.SYS line 11 name the node in 16
// bits; /N wins over them, and a number no node has ends the door.
TEST_F(DropFileReadersTest, TheNodeLineOfDoorSysDoor32AndTribbs) {
  auto door32 = [](const std::string& node) {
    return Lines({"2", "-1", "38400", "BBS", "5", "Ann Other", "a", "60", "30", "1", node});
  };
  auto tribbs = [](const std::string& node) {
    return Lines({"7", "john smith", "", "", "", "N", "45", "", "", "", node, "2", "0", "0"});
  };
  struct Case {
    std::string what;
    BbsType type;
    std::string name, bytes;
    std::vector<std::string> command_line;
    int node;  // 0: the door ends
  } cases[] = {
      {"DOOR.SYS 7", BbsType::kDoorSys, "DOOR.SYS", DoorSysWith(4, "7"), {}, 7},
      {"DOOR.SYS 300 padded", BbsType::kDoorSys, "DOOR.SYS", DoorSysWith(4, " 300 "), {}, 300},
      {"DOOR.SYS 65535", BbsType::kDoorSys, "DOOR.SYS", DoorSysWith(4, "65535"), {}, 65535},
      {"DOOR.SYS 0 names none", BbsType::kDoorSys, "DOOR.SYS", DoorSysWith(4, "0"), {}, 1},
      {"DOOR.SYS text names none", BbsType::kDoorSys, "DOOR.SYS", DoorSysWith(4, "N1"), {}, 1},
      {"DOOR.SYS /N wins", BbsType::kDoorSys, "DOOR.SYS", DoorSysWith(4, "7"), {"/N3"}, 3},
      {"DOOR.SYS 65536", BbsType::kDoorSys, "DOOR.SYS", DoorSysWith(4, "65536"), {}, 0},
      {"DOOR.SYS -2", BbsType::kDoorSys, "DOOR.SYS", DoorSysWith(4, "-2"), {}, 0},
      {"DOOR.SYS out of range, /N given", BbsType::kDoorSys, "DOOR.SYS",
       DoorSysWith(4, "99999999999"), {"/N2"}, 2},
      {"DOOR32.SYS 300", BbsType::kDoor32, "door32.sys", door32("300"), {}, 300},
      {"DOOR32.SYS /N wins", BbsType::kDoor32, "door32.sys", door32("300"), {"/n5"}, 5},
      {"DOOR32.SYS 70000", BbsType::kDoor32, "door32.sys", door32("70000"), {}, 0},
      {"TRIBBS.SYS 256", BbsType::kTribbs, "tribbs.sys", tribbs("256"), {}, 256},
      {"TRIBBS.SYS 0", BbsType::kTribbs, "tribbs.sys", tribbs("0"), {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DoorFixture door;
    SetCommandLine(c.command_line);
    ApplyCommandLineSwitches();
    WriteHere(c.name, c.bytes);
    WritableConfig().BbsType = c.type;
    if (c.node == 0) {
      EXPECT_EQ(EndingOf([] { ReadDropFile(); }), Ending::StartFailure(EINVAL));
      EXPECT_NE(door.ScreenRow(2).find(" names node "), std::string::npos) << door.ScreenRow(2);
      EXPECT_NE(door.ScreenRow(2).find(": a node is a number from 1 to 65535"), std::string::npos);
    } else {
      EXPECT_EQ(EndingOf([] { ReadDropFile(); }), Ending::None());
      EXPECT_EQ(Config().Node, c.node);
    }
    std::remove(c.name.c_str());
  }
}

TEST_F(DropFileReadersTest, DorinfoFileNameFollowsTheNode) {
  struct Case {
    BbsType bbs_type;
    uint8_t node;
    std::string file_name;
  } cases[] = {
      {BbsType::kDorinfo1, 4, "DORINFO1.DEF"}, {BbsType::kRbbs, 4, "DORINFO4.DEF"},
      {BbsType::kRbbs, 12, "DORINFOC.DEF"},    {BbsType::kRbbs, 40, "DORINFO40.DEF"},
      {BbsType::kQuick, 0, "DORINFO0.DEF"},    {BbsType::kQuick, 9, "DORINFO9.DEF"},
      {BbsType::kQuick, 10, "DORINFOA.DEF"},   {BbsType::kRbbs, 35, "DORINFOZ.DEF"},
      {BbsType::kRbbs, 36, "DORINFO36.DEF"},   {BbsType::kRbbs, 255, "DORINFO255.DEF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_name);
    TempDir dir;
    dir.Enter();
    DoorFixture door;
    dir.WriteFile(c.file_name, kDorinfo);
    WritableConfig().BbsType = c.bbs_type;
    WritableConfig().Node = c.node;
    EXPECT_EQ(EndingOf([] { ReadDropFile(); }), Ending::None());
    EXPECT_EQ(Config().UserLastName, "JONES");
  }
}

// DORINFO lines 4 and 5 with the rest of the good file.
std::string DorinfoWith(const std::string& port, const std::string& speed,
                        const std::string& graphics = " 1") {
  return Lines({"KIV TEST BBS", "JAN", "SYSOP", port, speed, " 0", "Mary", "Jones", "Springfield",
                graphics, "100", "45"});
}

TEST_F(DropFileReadersTest, DorinfoPortAndSpeed) {
  struct Case {
    std::string port, speed;
    int com_port;
    int32_t baud;
    bool local;
  } cases[] = {
      {"COM1", "2400 BAUD", 1, 2400, false},
      {"COM0", "2400 BAUD", 0, 2400, true},
      {"COM1", "0 BAUD", 1, 0, true},
      {"COM1", "2400", 1, 0, true},  // without BAUD no speed
      {"COM1", "", 1, 0, true},
      {"COM1", " 9600 BAUD", 1, 9600, false},  // one leading blank removed
      {"COM1", "  9600 BAUD", 1, 9600, false},
      {"COM3", "19200 baud,n,8,1", 3, 19200, false},  // upper-cased first
      {"COM1", "LOCAL BAUD", 1, 0, true},
      {"COM1", "14400BAUD", 1, 1440, false},   // the character before BAUD is taken as the blank
      {"COM10", "2400 BAUD", 1, 2400, false},  // the 4th character only
      {"COM", "2400 BAUD", 0, 2400, true},
      {"COMX", "2400 BAUD", 0, 2400, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port + " / " + c.speed);
    DoorFixture door;
    Read(BbsType::kRbbs, "DORINFO1.DEF", DorinfoWith(c.port, c.speed));
    EXPECT_EQ(Config().ComPort, c.com_port);
    EXPECT_EQ(Config().Baud, c.baud);
    EXPECT_EQ(Config().LocalMode, c.local);
  }
}

TEST_F(DropFileReadersTest, DorinfoGraphicsShiftByTypeAndColor1) {
  struct Case {
    std::string control_file;
    std::string graphics;
    GraphicsMode mode;
  } cases[] = {
      {"BBSTYPE RBBS\r\n", " 1", kLineDrawing}, {"BBSTYPE QUICK\r\n", " 1", kAnsi},
      {"BBSTYPE DORINFO1\r\n", " 1", kAnsi},    {"BBSTYPE RBBS\r\nCOLOR1\r\n", " 1", kAnsi},
      {"BBSTYPE RBBS\r\n", "0", kPlainText},    {"BBSTYPE RBBS\r\n", "2   ", kAnsi},
      {"BBSTYPE QUICK\r\n", "x", kLineDrawing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control_file + c.graphics);
    DoorFixture door;
    WriteHere("kiv.cfg", c.control_file);
    WriteHere("DORINFO1.DEF", DorinfoWith("COM1", "2400 BAUD", c.graphics));
    ReadControlFile("kiv.cfg");
    ReadDropFile();
    EXPECT_EQ(Config().GraphicsMode, c.mode);
  }
}

TEST_F(DropFileReadersTest, DoorSysPortGraphicsAndNames) {
  struct Case {
    std::string port, name, graphics;
    int com_port;
    bool local;
    std::string first, last;
    GraphicsMode mode;
  } cases[] = {
      {"COM1:", "John Smith", "GR", 1, false, "JOHN", "SMITH", kAnsi},
      {"COM0:", "John Smith", "GR", 0, true, "JOHN", "SMITH", kAnsi},
      {"COM10:", "John Smith", "GR", 0, true, "JOHN", "SMITH", kAnsi},  // "1:" reads as 0
      {"COM4", "John Smith", "RIP", 4, false, "JOHN", "SMITH", kRip},
      {"COM2:", "ann marie van dyke", "gr", 2, false, "ANN", "MARIEVANDYKE", kPlainText},
      {"COM2:", "Cher", "rip", 2, false, "CHER", "", kPlainText},
      {"COM2:", "John  Smith ", "GR ", 2, false, "JOHN", "SMITH", kPlainText},
      {"", "", "NG", 0, true, "", "", kPlainText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port + " / " + c.name + " / " + c.graphics);
    DoorFixture door;
    Read(BbsType::kDoorSys, "DOOR.SYS",
         Lines({c.port, "19200", "8", "1", "14400", "Y", "Y", "Y", "Y",  c.name,
                "",     "",      "",  "",  "",      "",  "",  "",  "45", c.graphics}));
    EXPECT_EQ(Config().ComPort, c.com_port);
    EXPECT_EQ(Config().LocalMode, c.local);
    EXPECT_EQ(Config().UserFirstName, c.first);
    EXPECT_EQ(Config().UserLastName, c.last);
    EXPECT_EQ(Config().GraphicsMode, c.mode);
  }
}

// DOOR.SYS line 21 and CHAIN.TXT line 10 give the caller's screen length as
// they hold it; a file that stops short of it, or a line that is no plain
// number, gives none, and so does every other drop file.
TEST_F(DropFileReadersTest, ScreenLengthFromDoorSysAndChain) {
  // DOOR.SYS up to line 20, then line 21 as given (and line 22) unless absent.
  auto door_sys = [](const char* rows) {
    std::string text = CutAfter(kDoorSys, "GR\r\n");
    return rows ? text + rows + "\r\nY\r\n" : text;
  };
  // CHAIN.TXT with line 10 (25 in kChain) as given.
  auto chain = [](const char* rows) {
    std::string text = kChain;
    return text.replace(text.find("\r\n25\r\n") + 2, 2, rows);
  };
  struct Case {
    const char* what;
    BbsType type;
    std::string name, bytes;
    int32_t rows;
  } cases[] = {
      {"DOOR.SYS 40", BbsType::kDoorSys, "DOOR.SYS", door_sys("40"), 40},
      {"DOOR.SYS padded", BbsType::kDoorSys, "DOOR.SYS", door_sys(" 24 "), 24},
      {"DOOR.SYS absurd, as read", BbsType::kDoorSys, "DOOR.SYS", door_sys("999"), 999},
      {"DOOR.SYS no number", BbsType::kDoorSys, "DOOR.SYS", door_sys("2x"), 0},
      {"DOOR.SYS empty line", BbsType::kDoorSys, "DOOR.SYS", door_sys(""), 0},
      {"DOOR.SYS without line 21", BbsType::kDoorSys, "DOOR.SYS", door_sys(nullptr), 0},
      {"CHAIN.TXT 50", BbsType::kWwiv, "chain.txt", chain("50"), 50},
      {"CHAIN.TXT no number", BbsType::kWwiv, "chain.txt", chain("ab"), 0},
      {"CHAIN.TXT without line 10", BbsType::kWwiv, "chain.txt", CutAfter(kChain, "80\r\n"), 0},
      {"DOOR32.SYS has none", BbsType::kDoor32, "door32.sys", kDoor32, 0},
      {"TRIBBS.SYS has none", BbsType::kTribbs, "tribbs.sys", kTribbs, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DoorFixture door;
    Read(c.type, c.name, c.bytes);
    EXPECT_EQ(Config().ScreenLength, c.rows);
  }
}

TEST(MbfSingleTest, KnownValues) {
  struct Case {
    std::string bytes;
    double value;
  } cases[] = {
      {Bytes({0x00, 0x00, 0x00, 0x81}), 1.0},
      {Bytes({0x00, 0x00, 0x00, 0x80}), 0.5},
      {Bytes({0x00, 0x00, 0x80, 0x81}), -1.0},
      {Bytes({0x00, 0x00, 0x20, 0x84}), 10.0},
      {Bytes({0x00, 0x00, 0x61, 0x8C}), 3600.0},
      {kMbf3600_5, 3600.5},
      {kMbf36000, 36000.0},
      {kMbf36090, 36090.0},
      {kMbf15360, 15360.0},
      {kMbfZero, 0.0},
      {Bytes({0xFF, 0xFF, 0xFF, 0x00}), 0.0},
      {Bytes({0x00, 0x00, 0x61}), 0.0},  // no exponent byte
  };
  for (const Case& c : cases) EXPECT_EQ(MbfSingle(c.bytes), c.value) << c.value;
}

TEST_F(DropFileReadersTest, Pcboard12SpeedAndMinutes) {
  struct Case {
    std::string speed;
    std::string logon, allowed, now;
    int32_t baud;
    bool local;
    int time_left;
  } cases[] = {
      {"1200", kMbf36000, kMbf3600_5, kMbf36090, 1200, false, 59},    // 58.5 rounds up
      {"19200", kMbf36000, kMbf36000, kMbf36000, 19200, false, 255},  // 600 minutes
      {"19200", kMbfZero, kMbf15360, kMbfZero, 19200, false, 255},    // 256 minutes
      {"2400", kMbf36000, kMbfZero, kMbf36090, 2400, false, -2},      // -1.5 rounds away from 0
      {"4800", kMbfZero, kMbf3600_5, kMbfZero, 4800, false, 60},
      {"9600", kMbf36090, kMbf3600_5, kMbf36090, 9600, false, 60},
      {"14400", kMbfZero, kMbfZero, kMbfZero, 300, false, 0},
      {"38400", kMbfZero, kMbfZero, kMbfZero, 300, false, 0},
      {"Local", kMbfZero, kMbfZero, kMbfZero, 300, true, 0},
      {"    ", kMbfZero, kMbfZero, kMbfZero, 300, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    DoorFixture door;
    WritableConfig().ComPort = 3;  // from the control file; this layout has no port
    Read(BbsType::kPcb12, "PCBOARD.SYS",
         Record({{10, c.speed},
                 {14, "JOHN SMITH"},
                 {57, "0"},
                 {72, c.logon},
                 {76, c.allowed},
                 {80, c.now}}));
    EXPECT_EQ(Config().Baud, c.baud);
    EXPECT_EQ(Config().LocalMode, c.local);
    EXPECT_EQ(Config().TimeLeft, c.time_left);
    EXPECT_EQ(Config().ComPort, 3);
    EXPECT_EQ(Config().GraphicsMode, kPlainText);
  }
}

TEST_F(DropFileReadersTest, Pcboard15SpeedGraphicsRipAndNames) {
  struct Case {
    const char* what;
    BbsType bbs_type;
    std::string graphics, port_speed, connect, port, first, full;
    int flags;
    int32_t baud;
    int com_port;
    bool local;
    GraphicsMode mode;
    std::string want_first, want_last;
  } cases[] = {
      {"local connect", BbsType::kPcb15, "Y", "38400", "Local", "2", "JOHN", "JOHN SMITH", 0, 0, 0,
       true, kAnsi, "JOHN", "SMITH"},
      {"RIP on PCB15", BbsType::kPcb15, "Y", "38400", "14400", "1", "JOHN", "JOHN SMITH", 2, 38400,
       1, false, kRip, "JOHN", "SMITH"},
      {"RIP bit on PCB14, ANSI", BbsType::kPcb14, "Y", "38400", "14400", "1", "JOHN", "JOHN SMITH",
       2, 38400, 1, false, kAnsi, "JOHN", "SMITH"},
      {"RIP bit on PCB14, plain", BbsType::kPcb14, "N", "38400", "14400", "1", "JOHN", "JOHN SMITH",
       2, 38400, 1, false, kPlainText, "JOHN", "SMITH"},
      {"other flags", BbsType::kPcb15, "Y", "2400 ", "2400 ", "1", "JOHN", "JOHN SMITH", 0xFD, 2400,
       1, false, kAnsi, "JOHN", "SMITH"},
      {"7-bit plain", BbsType::kPcb15, "7", "2400", "2400", "1", "JOHN", "JOHN SMITH", 0, 2400, 1,
       false, kPlainText, "JOHN", "SMITH"},
      {"unknown graphics", BbsType::kPcb15, "X", "2400", "2400", "1", "JOHN", "JOHN SMITH", 0, 2400,
       1, false, kPlainText, "JOHN", "SMITH"},
      {"port 0", BbsType::kPcb15, "Y", "2400", "2400", "0", "JOHN", "JOHN SMITH", 0, 2400, 0, true,
       kAnsi, "JOHN", "SMITH"},
      {"names trimmed", BbsType::kPcb15, "Y", "2400", "2400", "1", std::string("  ann\0\0", 7),
       "ann  marie van dyke", 0, 2400, 1, false, kAnsi, "ANN", "MARIE VAN DYKE"},
      {"one-word name", BbsType::kPcb15, "Y", "2400", "2400", "1", "CHER",
       std::string("CHER") + std::string(21, '\0'), 0, 2400, 1, false, kAnsi, "CHER", "CHER"},
      {"blank names keep one character", BbsType::kPcb15, "Y", "2400", "2400", "1", "", "JOHN", 0,
       2400, 1, false, kAnsi, " ", " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DoorFixture door;
    Read(c.bbs_type, "pcboard.sys",
         Record({{11, c.graphics},
                 {13, c.port_speed},
                 {18, c.connect},
                 {25, c.first},
                 {84, c.full},
                 {109, Bytes({0xFB, 0xFF})},  // -5 minutes: a negative time stays
                 {125, c.port},
                 {127, Bytes({c.flags})}}));
    EXPECT_EQ(Config().Baud, c.baud);
    EXPECT_EQ(Config().ComPort, c.com_port);
    EXPECT_EQ(Config().LocalMode, c.local);
    EXPECT_EQ(Config().GraphicsMode, c.mode);
    EXPECT_EQ(Config().UserFirstName, c.want_first);
    EXPECT_EQ(Config().UserLastName, c.want_last);
    EXPECT_EQ(Config().TimeLeft, -5);
  }
}

TEST(ChainMinutesLeftTest, SecondsWithAnyFractionGiveWholeMinutes) {
  struct Case {
    std::string text;
    int minutes;
  } cases[] = {
      {"3600", 60},         {"3600.00", 60},
      {"  5399.999", 89},   {"59.9", 0},
      {"3600.0000000", 60}, {"7200.", 120},
      {"2730.50  ", 45},    {"+120", 2},
      {"-120.5", -2},       {"", 0},
      {"abc", 0},           {"36,00", 0},
      {"1e3", 0},           {"3600.5.5", 0},
      {"$E10", 0},          {"99999999999999", 32767},
      {"1966079", 32767},   {"1966020.9", 32767},
      {"1966019", 32766},
  };
  for (const Case& c : cases) EXPECT_EQ(ChainMinutesLeft(c.text), c.minutes) << c.text;
}

TEST_F(DropFileReadersTest, ChainFlags) {
  struct Case {
    std::string ansi, remote;
    GraphicsMode mode;
    bool local;
  } cases[] = {
      {"0", "0", kPlainText, true},
      {"1", "1", kAnsi, false},
      {" 0", "00", kAnsi, false},
      {"", "", kAnsi, false},
  };
  for (const Case& c : cases) {
    DoorFixture door;
    Read(BbsType::kWwiv, "chain.txt",
         Lines({"7", "JOHN SMITH", "",     "",       "",    "", "", "", "",     "", "",
                "",  "",           c.ansi, c.remote, "600", "", "", "", "2400", "1"}));
    EXPECT_EQ(Config().GraphicsMode, c.mode) << c.ansi;
    EXPECT_EQ(Config().LocalMode, c.local) << c.remote;
    EXPECT_EQ(Config().TimeLeft, 10);
  }
}

TEST_F(DropFileReadersTest, InfoBbsNameCutSpeedAndFlags) {
  struct Case {
    std::string name, speed, local_flag, ansi_flag;
    std::string first, last;
    int32_t baud;
    bool local;
    GraphicsMode mode;
  } cases[] = {
      {"John Smith", "2400", "TRUE", "TRUE", "JOHN", "SMITH", 2400, true, kAnsi},
      {"John Smith", "57600", "true", "true", "JOHN", "SMITH", 57600, true, kPlainText},
      {"Jonathan Fitzwilliam-Smythe Junior", "9600", "False", "FALSE", "JONATHAN",
       "FITZWILLIAM-SMYT", 9600, false, kPlainText},  // only the first 25 characters
      {std::string("John\0Smith", 10), "9600", "", "TRUE", "JOHN", "SMITH", 9600, false, kAnsi},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DoorFixture door;
    Read(BbsType::kPhoenix, "info.bbs",
         Lines({c.name, c.speed, "2", "100", c.local_flag, "", "45", c.ansi_flag}));
    EXPECT_EQ(Config().UserFirstName, c.first);
    EXPECT_EQ(Config().UserLastName, c.last);
    EXPECT_EQ(Config().Baud, c.baud);
    EXPECT_EQ(Config().LocalMode, c.local);
    EXPECT_EQ(Config().GraphicsMode, c.mode);
    EXPECT_EQ(Config().ComPort, 2);
  }
}

TEST_F(DropFileReadersTest, SfdoorsPortDecidesLocalMode) {
  struct Case {
    std::string speed, port, ansi;
    bool local;
    GraphicsMode mode;
  } cases[] = {
      {"0", "1", "TRUE", false, kAnsi},  // the port's verdict replaces the speed's
      {"2400", "0", "True", true, kAnsi},
      {"2400", "1", "FALSE", false, kPlainText},
      {"2400", "1", "YES", false, kPlainText},
  };
  for (const Case& c : cases) {
    DoorFixture door;
    Read(BbsType::kSpitfire, "SFDOORS.DAT",
         Lines({"7", "john smith", "", "", c.speed, c.port, "45", "", "", c.ansi, "100"}));
    EXPECT_EQ(Config().LocalMode, c.local) << c.speed << " / " << c.port;
    EXPECT_EQ(Config().GraphicsMode, c.mode) << c.ansi;
  }
}

TEST_F(DropFileReadersTest, JumperGraphicsAndLocalMode) {
  struct Case {
    std::string port, speed, graphics, ansi;
    bool local;
    GraphicsMode mode;
  } cases[] = {
      {"1", "2400", "TRUE", "FALSE", false, kLineDrawing},
      {"1", "2400", "TRUE", "TRUE", false, kAnsi},
      {"1", "2400", "FALSE", "TRUE", false, kAnsi},
      {"1", "2400", "FALSE", "FALSE", false, kPlainText},
      {"1", "2400", "true", "false", false, kPlainText},
      {"1", "2400", "TRUE", "", false, kPlainText},
      {"0", "2400", "", "", true, kPlainText},
      {"1", "0", "", "", true, kPlainText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port + " " + c.speed + " " + c.graphics + " " + c.ansi);
    DoorFixture door;
    WritableConfig().LocalMode = true;  // the reader starts from remote
    Read(BbsType::kTwoAm, "JUMPER.DAT",
         Lines({"", "", "", "", "mary", "jones", "", "45", c.port, c.speed, "", "", "", "",
                c.graphics, c.ansi}));
    EXPECT_EQ(Config().LocalMode, c.local);
    EXPECT_EQ(Config().GraphicsMode, c.mode);
    EXPECT_EQ(Config().UserLastName, "JONES");
  }
}

TEST_F(DropFileReadersTest, TribbsTwoSpeedsAndNode) {
  struct Case {
    std::string port, connect, port_speed;
    int32_t baud;
    bool local;
  } cases[] = {
      {"2", "2400", "0", 0, true},  // a port speed of 0 is local whatever the connect speed
      {"2", "2400", "9600", 9600, false},    {"2", "0", "9600", 9600, true},
      {"2", "14400", "38400", 38400, false}, {"0", "14400", "38400", 38400, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port + " " + c.connect + " " + c.port_speed);
    DoorFixture door;
    WritableConfig().LocalMode = true;
    Read(BbsType::kTribbs, "TRIBBS.SYS",
         Lines({"7", "john smith", "", "", "", "N", "45", "", "", "", "12", c.port, c.connect,
                c.port_speed}));
    EXPECT_EQ(Config().Baud, c.baud);
    EXPECT_EQ(Config().LockedBaud, c.baud);
    EXPECT_EQ(Config().LocalMode, c.local);
    EXPECT_EQ(Config().Node, 12);
    EXPECT_EQ(Config().GraphicsMode, kPlainText);
  }
}

// DOOR32.SYS as today's packages write it: LF line ends, blanks after the
// values, the last two lines left out, no real name, each emulation.
TEST_F(DropFileReadersTest, Door32AsPackagesWriteIt) {
  struct Case {
    const char* what;
    std::string bytes;
    Caller caller;
    int node;
  } cases[] = {
      {"LF line ends",
       "2\n-1\n115200\nSynchronet 3.20\n5\nAnn Other\nannie\n60\n30\n1\n4\n",
       {"ANN", "OTHER", 0, 115200, 30, kAnsi, false},
       4},
      {"trailing blanks",
       Lines({"1 ", "-1 ", "57600 ", "ENiGMA 0.0.14 ", "5 ", "Ann  Other ", "annie ", "60 ", "30 ",
              "0 ", "2 "}),
       {"ANN", "OTHER", 0, 57600, 30, kPlainText, false},
       2},
      {"lines 10 and 11 missing",
       Lines({"2", "-1", "38400", "BBS", "5", "Ann Other", "annie", "60", "30"}),
       {"ANN", "OTHER", 0, 38400, 30, kAnsi, false},
       1},
      {"no real name: the alias",
       Lines({"2", "-1", "38400", "BBS", "5", "", "Dark Knight", "60", "30", "1", "1"}),
       {"DARK", "KNIGHT", 0, 38400, 30, kAnsi, false},
       1},
      {"a blank real name: the alias",
       Lines({"2", "-1", "38400", "BBS", "5", "   ", "Zed", "60", "30", "1", "1"}),
       {"ZED", "", 0, 38400, 30, kAnsi, false},
       1},
      {"comm type 0 is local",
       Lines({"0", "0", "0", "BBS", "1", "Sysop Sam", "sam", "255", "90", "1", "1"}),
       {"SYSOP", "SAM", 0, 0, 90, kAnsi, true},
       1},
      {"Avatar counts as ANSI",
       Lines({"2", "-1", "38400", "BBS", "5", "Ann", "a", "60", "30", "2"}),
       {"ANN", "", 0, 38400, 30, kAnsi, false},
       1},
      {"RIP",
       Lines({"2", "-1", "38400", "BBS", "5", "Ann", "a", "60", "30", "3"}),
       {"ANN", "", 0, 38400, 30, kRip, false},
       1},
      {"MaxGfx counts as ANSI",
       Lines({"2", "-1", "38400", "BBS", "5", "Ann", "a", "60", "30", "4"}),
       {"ANN", "", 0, 38400, 30, kAnsi, false},
       1},
      {"an unknown emulation is plain text",
       Lines({"2", "-1", "38400", "BBS", "5", "Ann", "a", "60", "30", "5", "$1F"}),
       {"ANN", "", 0, 38400, 30, kPlainText, false},
       1},
      {"an unknown comm type is local",
       Lines({"3", "-1", "38400", "BBS", "5", "Ann", "a", "60", "30", "1", "0"}),
       {"ANN", "", 0, 38400, 30, kAnsi, true},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DoorFixture door;
    Read(BbsType::kDoor32, "DOOR32.SYS", c.bytes);
    ExpectCaller(c.caller);
    EXPECT_EQ(Config().Node, c.node);
    EXPECT_EQ(Config().CallerFd, -1);
    EXPECT_FALSE(Config().Door32Socket);
  }
}

// Line 9 in minutes, at most MaxTime; what cannot be minutes is no limit of
// the BBS's, which the local screen reports.
TEST_F(DropFileReadersTest, Door32TimeLeft) {
  struct Case {
    std::string minutes;
    uint16_t max_time;
    int time_left;
    bool no_limit;
  } cases[] = {
      {"45", 999, 45, false},      {" 30 ", 999, 30, false},   {"0", 999, 0, false},
      {"1440", 9999, 1440, false}, {"90", 60, 60, false},      {"1441", 999, 999, true},
      {"3600", 60, 60, true},      {"-1", 60, 60, true},       {"-30", 999, 999, true},
      {"abc", 60, 60, true},       {"$1F", 60, 60, true},      {"45.5", 60, 60, true},
      {"", 120, 120, true},        {"1e3", 60, 60, true},      {"99999999999", 60, 60, true},
      {"30", 40000, 30, false},    {"-1", 40000, 32767, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minutes + " / " + std::to_string(c.max_time));
    DoorFixture door;
    WritableConfig().MaxTime = c.max_time;
    Read(BbsType::kDoor32, "door32.sys",
         Lines({"2", "-1", "38400", "BBS", "5", "Ann Other", "a", "60", c.minutes, "1", "1"}));
    EXPECT_EQ(Config().TimeLeft, c.time_left);
    EXPECT_EQ(door.ScreenRow(1), "Opening DOOR32.SYS");
    EXPECT_EQ(door.ScreenRow(2), c.no_limit ? "No time limit from the BBS: MAXTIME gives " +
                                                  std::to_string(c.time_left) + " minutes"
                                            : "");
  }
}

// A descriptor that is open when the drop file is read and one that is not.
class OpenAndClosedDescriptor {
 public:
  OpenAndClosedDescriptor() {
    EXPECT_EQ(pipe(fds_), 0);
    closed_ = dup(fds_[0]);
    close(closed_);
  }
  ~OpenAndClosedDescriptor() {
    close(fds_[0]);
    close(fds_[1]);
  }
  int open_fd() const { return fds_[1]; }
  int other_open_fd() const { return fds_[0]; }
  int closed_fd() const { return closed_; }

 private:
  int fds_[2] = {-1, -1};
  int closed_ = -1;
};

TEST_F(DropFileReadersTest, Door32LineTwoNamesTheCallersDescriptor) {
  OpenAndClosedDescriptor fds;
  const std::string open_fd = std::to_string(fds.open_fd());
  const std::string closed_fd = std::to_string(fds.closed_fd());
  struct Case {
    const char* what;
    std::string comm_type, handle;
    int preset_fd;  // from /D
    int caller_fd;
    bool socket, serial, local;
  } cases[] = {
      {"telnet socket", "2", open_fd, -1, fds.open_fd(), true, false, false},
      {"with blanks", "2 ", " " + open_fd + " ", -1, fds.open_fd(), true, false, false},
      {"serial handle", "1", open_fd, -1, fds.open_fd(), false, true, false},
      {"closed descriptor", "2", closed_fd, -1, -1, false, false, false},
      {"-1: standard input/output", "2", "-1", -1, -1, false, false, false},
      {"0: standard input/output", "2", "0", -1, -1, false, false, false},
      {"standard output", "2", "1", -1, -1, false, false, false},
      {"not a number", "2", open_fd + "x", -1, -1, false, false, false},
      {"a local session's handle is unused", "0", open_fd, -1, -1, false, false, true},
      {"/D stays the line", "2", open_fd, fds.other_open_fd(), fds.other_open_fd(), false, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DoorFixture door;
    WritableConfig().CallerFd = c.preset_fd;
    Read(BbsType::kDoor32, "DOOR32.SYS",
         Lines(
             {c.comm_type, c.handle, "38400", "BBS", "5", "Ann Other", "a", "60", "30", "1", "1"}));
    EXPECT_EQ(Config().CallerFd, c.caller_fd);
    EXPECT_EQ(Config().Door32Socket, c.socket);
    EXPECT_EQ(Config().Door32Serial, c.serial);
    EXPECT_EQ(Config().LocalMode, c.local);
    EXPECT_EQ(Config().UserLastName, "OTHER");
  }
}

TEST_F(DropFileReadersTest, MinutesAboveMaxTimeAreCapped) {
  WritableConfig().MaxTime = 60;
  Read(BbsType::kDoorSys, "DOOR.SYS",
       Lines({"COM1:", "", "", "", "2400", "", "", "", "",    "JOHN SMITH",
              "",      "", "", "", "",     "", "", "", "300", "GR"}));
  EXPECT_EQ(Config().TimeLeft, 60);

  DoorFixture door;
  WritableConfig().MaxTime = 60;
  Read(BbsType::kTribbs, "TRIBBS.SYS", Lines({"", "JOHN SMITH", "", "", "", "", "-20"}));
  EXPECT_EQ(Config().TimeLeft, -20);
}

// What BBS packages and sysops' editors leave in text drop files: blanks or
// a tab after a number, CR alone as the line end, control bytes in a name.
TEST_F(DropFileReadersTest, PaddedNumbersBareCrsAndControlBytes) {
  struct Case {
    const char* what;
    BbsType bbs_type;
    std::string file_name, bytes;
    Caller caller;
  } cases[] = {
      {"DOOR.SYS padded",
       BbsType::kDoorSys,
       "DOOR.SYS",
       Lines({"COM1: ", "19200 ", "8", "1", "14400\t", "Y", "Y", "Y", "Y",   "Joe Caller",
              "",       "",       "",  "",  "",        "",  "",  "",  "60 ", "GR"}),
       {"JOE", "CALLER", 1, 14400, 60, kAnsi, false}},
      {"DOOR.SYS with CR line ends",
       BbsType::kDoorSys,
       "DOOR.SYS",
       "COM2:\r2400\r8\r1\r2400\rY\rY\rY\rY\rAnn Other\r\r\r\r\r\r\r\r\r45\rGR\r",
       {"ANN", "OTHER", 2, 2400, 45, kAnsi, false}},
      {"DORINFO padded",
       BbsType::kRbbs,
       "DORINFO1.DEF",
       Lines({"BBS", "JAN", "SYSOP", "COM2", "2400 BAUD,N,8,1", "0", "Mary\x01", "\tJo\x1Bnes\x7F",
              "x", "1\t", "100", "45\t"}),
       {"MARY", "JONES", 2, 2400, 45, kLineDrawing, false}},
      {"SFDOORS padded",
       BbsType::kSpitfire,
       "SFDOORS.DAT",
       Lines({"7", "jo\x02hn smith", "x", "x", "2400 ", "1\t", "45 ", "x", "x", "TRUE"}),
       {"JOHN", "SMITH", 1, 2400, 45, kAnsi, false}},
      {"TRIBBS padded",
       BbsType::kTribbs,
       "TRIBBS.SYS",
       Lines({"7", "john smith", "x", "100", "N", "Y", "45 ", "x", "x", "x", "3 ", "2\t", "14400 ",
              "38400 "}),
       {"JOHN", "SMITH", 2, 38400, 45, kAnsi, false}},
      {"JUMPER padded",
       BbsType::kTwoAm,
       "JUMPER.DAT",
       Lines({"BBS", "x", "x", "", "Mary", "Jones", "x", "45\t", "2 ", "9600 ", "", "", "", "",
              "TRUE", "TRUE"}),
       {"MARY", "JONES", 2, 9600, 45, kAnsi, false}},
      {"INFO.BBS padded",
       BbsType::kPhoenix,
       "INFO.BBS",
       Lines({"John Smith", "38400 ", "1\t", "100", "FALSE", "", "45 ", "TRUE"}),
       {"JOHN", "SMITH", 1, 38400, 45, kAnsi, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DoorFixture door;
    Read(c.bbs_type, c.file_name, c.bytes);
    ExpectCaller(c.caller);
  }
}

// A session still starts from a drop file that holds nothing useful.
TEST_F(DropFileReadersTest, DoorStartsLocallyFromAnEmptyOrGarbledFile) {
  struct Case {
    std::string control_file, file_name, bytes;
  } cases[] = {
      {"BBSTYPE DOORSYS\r\n", "door.sys", Lines({"", "", "", "", "", "", "", "", "", "Joe"})},
      {"BBSTYPE TRIBBS\r\n", "TRIBBS.SYS", TextGarbage()},
      {"BBSTYPE PCB14\r\n", "pcboard.sys", kBinaryGarbage},
      {"BBSTYPE DOOR32\r\n", "door32.sys", TextGarbage()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control_file);
    TempDir dir;
    dir.Enter();
    DoorFixture door;
    dir.WriteFile("kiv.cfg", c.control_file);
    dir.WriteFile(c.file_name, c.bytes);
    EXPECT_EQ(EndingOf([] { DoorInit("kiv.cfg"); }), Ending::None());
    EXPECT_TRUE(Config().LocalMode);
    EXPECT_FALSE(State().PortOpen);
    platform::RunExitHandlers();
  }
}

}  // namespace
}  // namespace kiv::door
