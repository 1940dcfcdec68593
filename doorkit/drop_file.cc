#include "doorkit/drop_file.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "doorkit/command_line.h"
#include "doorkit/door_output.h"
#include "doorkit/door_session.h"
#include "doorkit/drop_file_readers.h"
#include "doorkit/environment.h"
#include "doorkit/number_text.h"
#include "doorkit/status_line.h"
#include "platform/ascii_case.h"
#include "platform/console.h"
#include "platform/dos_files.h"

namespace kiv::door {

using platform::UpperCase;

namespace {

constexpr int kBrightWhite = 15;
constexpr int kBlink = 16;  // added to a text colour
constexpr int16_t kLogonMinutes = 120;

// CP437 line-drawing characters of the local logon box.
constexpr char kTopLeft = '\xDA';      // 218
constexpr char kHorizontal = '\xC4';   // 196
constexpr char kTopRight = '\xBF';     // 191
constexpr char kVertical = '\xB3';     // 179
constexpr char kBottomLeft = '\xC0';   // 192
constexpr char kBottomRight = '\xD9';  // 217
constexpr size_t kBoxInside = 31;

void NothingToRead() {}

struct DropFileReader {
  BbsType bbs_type;
  void (*read)();
};

// The reader for each BBS type.
constexpr DropFileReader kReaders[] = {
    {BbsType::kTestUser, TestUserLogon},   {BbsType::kLocal, LocalLogon},
    {BbsType::kNoDropFile, NothingToRead}, {BbsType::kQuick, ReadDorinfoFile},
    {BbsType::kPcb12, ReadPcboard12File},  {BbsType::kWwiv, ReadChainFile},
    {BbsType::kPcb15, ReadPcboard15File},  {BbsType::kRbbs, ReadDorinfoFile},
    {BbsType::kPhoenix, ReadInfoBbsFile},  {BbsType::kDorinfo1, ReadDorinfoFile},
    {BbsType::kPcb14, ReadPcboard15File},  {BbsType::kDoorSys, ReadDoorSysFile},
    {BbsType::kSpitfire, ReadSfdoorsFile}, {BbsType::kTwoAm, ReadJumperFile},
    {BbsType::kTribbs, ReadTribbsFile},    {BbsType::kDoor32, ReadDoor32File},
};

void ReadWhatTheBbsTypeNames(BbsType bbs_type) {
  for (const DropFileReader& reader : kReaders) {
    if (reader.bbs_type == bbs_type) return reader.read();
  }
}

// A line typed at the local keyboard; a stop signal ends the program.
std::string ReadLocalLine() {
  std::optional<std::string> line = LocalConsole().ReadLine(SessionClock());
  if (!line) SignalStopExit();
  return *line;
}

void WriteLogonBox() {
  LocalWriteLine("");
  LocalWriteLine(kTopLeft + std::string(kBoxInside, kHorizontal) + kTopRight);
  LocalWriteLine(kVertical + std::string(10, ' ') + "Local Logon" + std::string(10, ' ') +
                 kVertical);
  LocalWriteLine(kBottomLeft + std::string(kBoxInside, kHorizontal) + kBottomRight);
  LocalWriteLine("");
}

// Control bytes in a name would reach the registry, the log and the screen.
std::string WithoutControlBytes(std::string_view name) {
  std::string kept;
  for (char ch : name) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= 0x20 && byte != 0x7F) kept += ch;
  }
  return kept;
}

}  // namespace

void SplitName(std::string_view name, std::string& first, std::string& last, bool nul_is_blank) {
  auto is_blank = [nul_is_blank](char ch) { return ch == ' ' || (nul_is_blank && ch == '\0'); };
  first.clear();
  last.clear();
  size_t i = 0;
  for (; i < name.size() && !is_blank(name[i]); ++i) first += name[i];
  for (; i < name.size(); ++i) {
    if (!is_blank(name[i])) last += name[i];
  }
}

void DropFileError(const std::string& message, const std::string& path) {
  const int err = errno != 0 ? errno : EIO;
  std::string reason = message + ": " +
                       (path.starts_with('/') ? "" : platform::CurrentDirectory() + "/") + path +
                       ": " + std::strerror(err);
  // The usual cause: the BBS writes its drop files in a node's own folder.
  if (Config().DropFilePath.empty()) reason += " (/P names the drop file's folder)";
  LocalWrite("\a\a");
  LocalSetForeground(kBrightWhite + kBlink);
  LocalSetBackground(0);
  LocalWriteLine("ERROR: " + message);
  LocalWrite("\a\a");
  DoorDelay(2000);
  FailAtStart(err, reason);
}

void TestUserLogon() {
  DoorConfig& s = WritableConfig();
  s.LocalMode = true;
  s.UserFirstName = "I Love";
  s.UserLastName = "Gravenholt";
  s.TimeLeft = kLogonMinutes;
  s.GraphicsMode = GraphicsMode::kAnsi;
}

void LocalLogon() {
  DoorConfig& s = WritableConfig();
  const std::vector<std::string>& parameters = CommandLineParameters();
  if (!parameters.empty()) {
    int32_t node = NumberValue(parameters[0]);
    if (node >= 1 && node <= kMaxNode) s.Node = static_cast<uint16_t>(node);
  }
  s.LocalMode = true;

  WriteLogonBox();
  LocalWriteLine("Please enter your name below (or leave blank for Ardelio Venturo):");
  LocalWrite(">");
  std::string name = ReadLocalLine();
  if (name.empty()) {
    s.UserFirstName = "ARDELIO";
    s.UserLastName = "VENTURO";
  } else {
    SplitName(UpperCase(name), s.UserFirstName, s.UserLastName);
    if (s.UserLastName.empty()) {
      LocalWriteLine("Please enter your last name:");
      LocalWrite(">");
      s.UserLastName = UpperCase(ReadLocalLine());
    }
  }
  s.GraphicsMode = GraphicsMode::kAnsi;
  s.TimeLeft = kLogonMinutes;
}

void ReadDropFile() {
  DoorConfig& s = WritableConfig();
  s.Baud = 0;
  ReadWhatTheBbsTypeNames(s.BbsType);
  s.UserFirstName = UpperCase(WithoutControlBytes(s.UserFirstName));
  s.UserLastName = UpperCase(WithoutControlBytes(s.UserLastName));
  if (static_cast<int32_t>(s.TimeLeft) > static_cast<int32_t>(s.MaxTime)) {
    s.TimeLeft = static_cast<int16_t>(s.MaxTime);
  }
}

}  // namespace kiv::door
