// The control file is read line by line: a line's first word is the keyword,
// the next word its value, and the text after the keyword its "rest".
// Keywords and BBS types are looked up in the two tables below.
#include "doorkit/control_file.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "doorkit/command_line.h"
#include "doorkit/door_init.h"
#include "doorkit/door_output.h"
#include "doorkit/door_session.h"
#include "doorkit/environment.h"
#include "doorkit/number_text.h"
#include "platform/control_line.h"
#include "platform/dos_files.h"
#include "platform/text_file.h"

namespace kiv::door {


namespace {

// A longer control file name is cut to this before the /M suffix goes in.
constexpr size_t kMaxPathName = 79;
constexpr char kFallbackControlFile[] = "mirvox.ctl";

using platform::ControlLine;

struct BbsTypeName {
  const char* name;
  BbsType bbs_type;
};

// The BBS packages and the drop-file readers they select. The test user comes
// only from /F or /H; kNoDropFile has no name.
constexpr BbsTypeName kBbsTypes[] = {
    {"LOCAL", BbsType::kLocal},     {"QUICK", BbsType::kQuick},       {"PCB12", BbsType::kPcb12},
    {"WWIV", BbsType::kWwiv},       {"PCB15", BbsType::kPcb15},       {"RBBS", BbsType::kRbbs},
    {"PHOENIX", BbsType::kPhoenix}, {"DORINFO1", BbsType::kDorinfo1}, {"PCB14", BbsType::kPcb14},
    {"DOORSYS", BbsType::kDoorSys}, {"SPITFIRE", BbsType::kSpitfire}, {"2AM", BbsType::kTwoAm},
    {"TRIBBS", BbsType::kTribbs},   {"DOOR32", BbsType::kDoor32},
};

// The file being read and the number of its line, for the messages of a
// line that is wrong.
std::string reading_file;
int reading_line = 0;
bool bbs_type_named = false;

[[noreturn]] void LineError(const std::string& message) {
  ControlFileError(reading_file + " line " + std::to_string(reading_line) + ": " + message);
}

std::string BbsTypeNames() {
  std::string names;
  for (const BbsTypeName& entry : kBbsTypes) {
    if (!names.empty()) names += ' ';
    names += entry.name;
  }
  return names;
}

void SetBbsType(const ControlLine& line) {
  bbs_type_named = true;
  for (const BbsTypeName& entry : kBbsTypes) {
    if (line.value == entry.name) {
      WritableConfig().BbsType = entry.bbs_type;
      return;
    }
  }
  const std::string what = line.value.empty()
                               ? "BBSTYPE names no BBS type"
                               : "BBSTYPE " + line.value + " is not a BBS type kiv knows";
  LineError(what + " (" + BbsTypeNames() + ")");
}

// ON or OFF; anything else stops the door.
bool OnOffValue(const ControlLine& line) {
  if (line.value == "ON") return true;
  if (line.value != "OFF") {
    LineError(line.keyword + " takes ON or OFF" +
              (line.value.empty() ? "" : ", not " + line.value));
  }
  return false;
}

void SetStatus(const ControlLine& line) { WritableConfig().StatusLineOn = OnOffValue(line); }
void SetMonitor(const ControlLine& line) { WritableConfig().MonitorOn = OnOffValue(line); }
void SetSandbox(const ControlLine& line) { WritableConfig().SandboxOn = OnOffValue(line); }

// COMDEVn names the serial device of COM n by its path (case kept).
template <int kPort>
void SetComDevice(const ControlLine& line) {
  WritableConfig().ComDevice[kPort] = line.rest;
}

// Free text the door does not use, and PORTn's UART base address and IRQ,
// which the kernel owns on Linux: taken so that such lines are no warning.
void Accept(const ControlLine&) {}

// The strongest comm method named wins: FOSSIL over DIGI, XFOSSIL over both,
// wherever their lines stand.
void UseAtLeast(CommMethod method) {
  CommMethod& chosen = WritableConfig().Comm;
  if (chosen < method) chosen = method;
}
void UseDigi(const ControlLine&) { UseAtLeast(CommMethod::kDigi); }
void UseFossil(const ControlLine&) { UseAtLeast(CommMethod::kFossil); }
void UseExtendedFossil(const ControlLine&) { UseAtLeast(CommMethod::kExtendedFossil); }
void LockBaud(const ControlLine& line) { WritableConfig().LockedBaud = NumberValue(line.value); }
void StatusForeground(const ControlLine& line) {
  WritableConfig().StatusForeground = static_cast<uint8_t>(NumberValue(line.value));
}
void StatusBackground(const ControlLine& line) {
  WritableConfig().StatusBackground = static_cast<uint8_t>(NumberValue(line.value));
}
void MaxTime(const ControlLine& line) {
  WritableConfig().MaxTime = static_cast<uint16_t>(NumberValue(line.value));
}
void LocalColor(const ControlLine&) { WritableConfig().LocalColor = true; }
void LocalMono(const ControlLine&) { WritableConfig().LocalColor = false; }
void DorinfoShift(const ControlLine&) { WritableConfig().DorinfoGraphicsShift = true; }
void Utf8Caller(const ControlLine&) { WritableConfig().Utf8 = true; }
void ComPort(const ControlLine& line) {
  WritableConfig().ComPort = static_cast<uint8_t>(NumberValue(line.value));
}
void SetQuota(const ControlLine& line) { WritableConfig().UploadQuota = OnOffValue(line); }
void EscapeControls(const ControlLine&) { WritableConfig().EscapeControls = true; }
// A path, case kept.
void SetMonitorDir(const ControlLine& line) { WritableConfig().MonitorDir = line.rest; }
void TelnetOn(const ControlLine&) { WritableConfig().Telnet = TelnetMode::kOn; }
void TelnetOff(const ControlLine&) { WritableConfig().Telnet = TelnetMode::kOff; }

struct KeywordEntry {
  const char* keyword;
  void (*apply)(const ControlLine& line);
};

// A keyword not in the table is ignored.
constexpr KeywordEntry kKeywords[] = {
    {"SYSOPFIRST", Accept},       {"SYSOPLAST", Accept},          {"BBSNAME", Accept},
    {"BBSTYPE", SetBbsType},      {"STATUS", SetStatus},          {"DIGI", UseDigi},
    {"FOSSIL", UseFossil},        {"XFOSSIL", UseExtendedFossil}, {"LOCKBAUD", LockBaud},
    {"PORT1", Accept},            {"PORT2", Accept},              {"PORT3", Accept},
    {"PORT4", Accept},            {"STATFORE", StatusForeground}, {"STATBACK", StatusBackground},
    {"MAXTIME", MaxTime},         {"COLOR", LocalColor},          {"MONO", LocalMono},
    {"COLOR1", DorinfoShift},     {"COMPORT", ComPort},           {"PAUSECODE", Accept},
    {"COMDEV1", SetComDevice<1>}, {"COMDEV2", SetComDevice<2>},   {"COMDEV3", SetComDevice<3>},
    {"COMDEV4", SetComDevice<4>}, {"UTF8", Utf8Caller},
    {"TELNET", TelnetOn},         {"RAW", TelnetOff},             {"QUOTA", SetQuota},
    {"MONITOR", SetMonitor},      {"MONITORDIR", SetMonitorDir},  {"ESCCTL", EscapeControls},
    {"SANDBOX", SetSandbox},
};

// False when the line is neither ignored nor starts with a keyword.
bool ApplyLine(std::string_view text) {
  if (platform::IsIgnoredControlLine(text)) return true;
  ControlLine line = platform::SplitControlLine(text);
  for (const KeywordEntry& entry : kKeywords) {
    if (line.keyword == entry.keyword) {
      entry.apply(line);
      return true;
    }
  }
  return false;
}

// Whatever the fields held before; the fields not set here keep what
// DoorInit gave them.
void SetConfigurationDefaults() {
  DoorConfig& s = WritableConfig();
  s.MaxTime = 999;
  s.LocalColor = true;
  s.BbsType = BbsType::kLocal;
  s.StatusLineOn = true;
  s.DorinfoGraphicsShift = false;
  s.NetworkTimeSlice = false;
  s.LocalScreenOff = false;
  s.Comm = CommMethod::kInternal;
  s.LockedBaud = 0;
  s.Utf8 = false;
  s.Telnet = TelnetMode::kAuto;
  s.MonitorOn = true;
  s.MonitorDir.clear();
  s.SandboxOn = true;
}

bool IsDirectorySeparator(char ch) { return ch == '\\' || ch == '/' || ch == ':'; }

}  // namespace

std::string SuffixedFileName(const std::string& name, const std::string& suffix) {
  std::string_view path = std::string_view(name).substr(0, kMaxPathName);
  size_t name_start = path.size();
  while (name_start > 0 && !IsDirectorySeparator(path[name_start - 1])) --name_start;
  size_t dot = path.rfind('.');
  size_t ext_start = (dot == std::string_view::npos || dot < name_start) ? path.size() : dot;
  return std::string(path.substr(0, ext_start)) + suffix + std::string(path.substr(ext_start));
}

void ControlFileError(const std::string& message, int err) {
  // With FOSSIL the process's own terminal may be the caller's line.
  AttachSysopConsole(!IsFossil(Config().Comm));
  LocalWrite("\a\a");
  LocalWriteLine("ERROR: " + message);
  LocalWrite("\a\a");
  DoorDelay(2000);
  FailAtStart(err, message);
}

ControlFileResult ReadControlFile(const std::string& control_file_name) {
  SetConfigurationDefaults();

  DoorConfig& s = WritableConfig();
  s.DropFilePath.clear();
  s.ControlFileSuffix.clear();
  ControlFileResult result;
  result.bbs_type_override = ApplyCommandLineSwitches();

  std::string file_name = SuffixedFileName(control_file_name, s.ControlFileSuffix);
  // The reader opens read-only and lets other nodes read and write meanwhile.
  platform::TextReader reader;
  reading_file = file_name;
  if (!reader.Open(file_name)) {
    const int err = errno != 0 ? errno : EIO;
    reading_file = kFallbackControlFile;
    if (!reader.Open(kFallbackControlFile)) {
      // Mostly a door started in the wrong directory: the full path shows where.
      const std::string path =
          file_name.starts_with('/') ? file_name : platform::CurrentDirectory() + "/" + file_name;
      ControlFileError("cannot open the control file " + path + ": " + std::strerror(err), err);
    }
  }
  bbs_type_named = false;
  std::string line;
  for (reading_line = 1; reader.ReadLine(line); ++reading_line) {
    if (reading_line == 1 && line.starts_with(platform::kByteOrderMark)) {
      line.erase(0, platform::kByteOrderMark.size());
    }
    if (!ApplyLine(line)) result.unmatched_lines.push_back({reading_line, line});
  }
  reader.Close();
  result.file_name = reading_file;
  result.bbs_type_named = bbs_type_named;

  if (result.bbs_type_override) s.BbsType = *result.bbs_type_override;
  // /S makes the connection the caller's line whatever the comm keyword
  // said: a handed-over line, as FOSSIL's (XFOSSIL stays XFOSSIL).
  if (!s.ConnectBack.empty()) UseAtLeast(CommMethod::kFossil);
  return result;
}

}  // namespace kiv::door
