// The drop-file readers. Text files are read line by line (lines cut to 255
// characters, CR LF or LF); lines past the end of a short file read empty.
// The two PCBOARD.SYS layouts are binary: their first 128 bytes are read, and
// bytes past the end of a short file read as absent (an empty field, a NUL
// byte). Numbers are read by the kit's one number rule (NumberValue); where a
// field is narrower than the number, its low bits are kept.
#include "doorkit/drop_file_readers.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "doorkit/door_output.h"
#include "doorkit/door_session.h"
#include "doorkit/drop_file.h"
#include "doorkit/number_text.h"
#include "platform/ascii_case.h"
#include "platform/descriptor.h"
#include "platform/drop_file_finder.h"
#include "platform/program_end.h"
#include "platform/text_file.h"

namespace kiv::door {

using platform::UpperCase;

namespace {

using enum GraphicsMode;
constexpr size_t kBinaryDropFileBytes = 128;

uint8_t Low8(int32_t value) { return static_cast<uint8_t>(value); }
int16_t Low16(int32_t value) { return static_cast<int16_t>(value); }

// The number one character stands for ("7" gives 7, anything else 0).
int32_t DigitValue(std::string_view text, size_t index) {
  return index < text.size() ? NumberValue(text.substr(index, 1)) : 0;
}

// "kiv: /bbs/node1/ holds door.sys and DOOR.SYS: door.sys, the newest, is read".
void NoteCaseTwins(const platform::DropFileChoice& choice) {
  const size_t name_start = choice.path.rfind('/') + 1;  // 0 without a folder
  const std::string taken = choice.path.substr(name_start);
  const std::string folder =
      name_start == 0 ? std::string("the door directory") : choice.path.substr(0, name_start);
  std::string names = taken;
  for (const std::string& other : choice.other) names += " and " + other;
  platform::AddEndNote("kiv: " + folder + " holds " + names + ": " + taken +
                       ", the newest, is read");
}

// The file of that name in the drop-file folder (see platform/drop_file_finder.h);
// empty, with errno ENOENT, when there is none. Names passed over for a newer
// twin are reported on standard error at the end.
// Where a drop file was looked for, for the message that it cannot be read:
// the file found, or the name asked for in the folder.
std::string DropFileWhere(std::string_view name) {
  const platform::DropFileChoice choice = platform::FindDropFile(Config().DropFilePath, name);
  return choice.path.empty() ? choice.looked_for : choice.path;
}

std::string DropFileName(std::string_view name) {
  const platform::DropFileChoice choice = platform::FindDropFile(Config().DropFilePath, name);
  if (choice.path.empty()) {
    errno = ENOENT;
    return {};
  }
  if (!choice.other.empty()) NoteCaseTwins(choice);
  return choice.path;
}

// The first line_count lines of a text drop file, numbered from 1.
class DropLines {
 public:
  bool Read(std::string_view name, int line_count) {
    const std::string path = DropFileName(name);
    platform::TextReader reader;
    if (path.empty() || !reader.Open(path)) return false;
    lines_.assign(static_cast<size_t>(line_count), std::string());
    for (std::string& line : lines_) {
      if (!reader.ReadLine(line)) break;  // the rest stay empty
    }
    return true;
  }
  const std::string& operator[](int number) const {
    return lines_[static_cast<size_t>(number - 1)];
  }

 private:
  std::vector<std::string> lines_;
};

// Opens a text drop file or ends the program with the reader's message.
DropLines ReadTextDropFile(std::string_view name, int line_count, const std::string& error) {
  DropLines lines;
  if (!lines.Read(name, line_count)) DropFileError(error, DropFileWhere(name));
  return lines;
}

// The first 128 bytes of a binary drop file.
class DropBytes {
 public:
  bool Read(std::string_view name) {
    const std::string path = DropFileName(name);
    return !path.empty() && platform::ReadFileBytes(path, bytes_, kBinaryDropFileBytes);
  }
  // The part of the field that the file holds.
  std::string_view Field(size_t offset, size_t size) const {
    if (offset >= bytes_.size()) return {};
    return std::string_view(bytes_).substr(offset, size);
  }
  char Byte(size_t offset) const { return offset < bytes_.size() ? bytes_[offset] : '\0'; }

 private:
  std::string bytes_;
};

std::string_view RemoveOneLeadingBlank(std::string_view text) {
  if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

std::string_view RemoveTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// A DORINFO number field: one leading blank and the trailing blanks go first.
int32_t DorinfoNumber(std::string_view line) {
  return NumberValue(RemoveTrailingBlanks(RemoveOneLeadingBlank(line)));
}

// DORINFO line 5, upper-cased ("2400 BAUD" and more): the characters before
// the blank in front of BAUD, one leading blank removed; empty without BAUD.
std::string_view DorinfoSpeedText(std::string_view line) {
  size_t baud = line.find("BAUD");
  if (baud == std::string_view::npos || baud == 0) return {};
  return RemoveOneLeadingBlank(line.substr(0, baud - 1));
}

// A PCBOARD.SYS name field without its leading and trailing blanks and NULs;
// a field of nothing else keeps one character.
std::string TrimNameField(std::string_view field) {
  auto is_pad = [](char ch) { return ch == ' ' || ch == '\0'; };
  while (field.size() > 1 && is_pad(field.front())) field.remove_prefix(1);
  while (field.size() > 1 && is_pad(field.back())) field.remove_suffix(1);
  return std::string(field);
}

// DORINFO's graphics number counts from 0 for plain text; with the shift
// (QUICK, DORINFO1, COLOR1) 0 means line drawing and 1 ANSI. The sum keeps
// its low 8 bits, whichever mode that names.
GraphicsMode DorinfoGraphics(int32_t number, bool shifted) {
  return static_cast<GraphicsMode>(Low8(number + 1 + (shifted ? 1 : 0)));
}

// PCBOARD.SYS version 12's speed, from the first two characters of its text.
struct Pcboard12Speed {
  char first;
  char second;  // '\0': any
  int32_t baud;
};
constexpr Pcboard12Speed kPcboard12Speeds[] = {
    {'1', '2', 1200}, {'1', '9', 19200}, {'2', '\0', 2400}, {'4', '\0', 4800}, {'9', '\0', 9600},
};
constexpr int32_t kPcboard12DefaultBaud = 300;

// Whole seconds: the fraction of each value is dropped before the arithmetic.
double WholeSeconds(std::string_view four_bytes) { return std::trunc(MbfSingle(four_bytes)); }

// DOOR32.SYS comm types (line 1).
constexpr int32_t kDoor32Local = 0;
constexpr int32_t kDoor32Serial = 1;
constexpr int32_t kDoor32Telnet = 2;
// Minutes in a day: more than that in line 9 is some package's seconds.
constexpr int32_t kMinutesInADay = 24 * 60;

// A whole decimal number and nothing else (blanks around it allowed), or
// nothing: NumberValue reads "abc" and "$1F" as numbers, and DOOR32.SYS's
// time and handle must tell "not a number" apart from 0.
std::optional<int32_t> PlainDecimal(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 9) return std::nullopt;  // 9 digits fit int32_t
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return std::nullopt;
  }
  return NumberValue(text);
}

// The whole decimal number a node line holds (blanks around it allowed), a
// number beyond kMaxNode held at kMaxNode + 1; nothing for any other text.
std::optional<int64_t> NodeLineNumber(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  const bool negative = !line.empty() && line.front() == '-';
  if (!line.empty() && (line.front() == '-' || line.front() == '+')) line.remove_prefix(1);
  if (line.empty() || line.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  int64_t number = 0;
  for (char ch : line) number = std::min<int64_t>(number * 10 + (ch - '0'), kMaxNode + 1);
  return negative ? -number : number;
}

// A node line (DOOR.SYS line 4, DOOR32.SYS and TRIBBS.SYS line 11), unless
// /N gave the node. A node number is the session's node; a line that holds
// no number, or 0, names none. Any other number ends the door: cut to fit, it
// would be another node's, with that node's monitor socket.
void TakeNode(std::string_view line, std::string_view file, int line_number) {
  DoorConfig& s = WritableConfig();
  if (s.NodeFromCommandLine) return;
  const std::optional<int64_t> node = NodeLineNumber(line);
  if (!node || *node == 0) return;
  if (*node < 0 || *node > kMaxNode) {
    const std::string reason = std::string(file) + " line " + std::to_string(line_number) +
                               " names node " + std::string(RemoveTrailingBlanks(line)) +
                               ": a node is a number from 1 to " + std::to_string(kMaxNode);
    LocalWriteLine("ERROR: " + reason);
    FailAtStart(EINVAL, reason);
  }
  s.Node = static_cast<uint16_t>(*node);
}

// The screen length line of DOOR.SYS and CHAIN.TXT: a plain number, or 0
// when the line is missing or holds none (NumberValue would read text).
int32_t ScreenLength(std::string_view line) { return PlainDecimal(line).value_or(0); }

// DOOR32.SYS line 9, or nothing when the text cannot be minutes: not a
// whole number, negative, or more than a day (one package writes seconds).
std::optional<int16_t> Door32MinutesLeft(std::string_view line) {
  const std::optional<int32_t> minutes = PlainDecimal(line);
  if (!minutes || *minutes < 0 || *minutes > kMinutesInADay) return std::nullopt;
  return static_cast<int16_t>(*minutes);
}

// DOOR32.SYS line 10: 0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 MaxGfx. A missing
// line is ANSI (packages that leave it out serve ANSI terminals); a value
// outside the list is plain text, which any terminal shows.
GraphicsMode Door32Graphics(std::string_view line) {
  if (RemoveTrailingBlanks(line).empty()) return kAnsi;
  switch (PlainDecimal(line).value_or(-1)) {
    case 0:
      return kPlainText;
    case 1:
    case 2:
    case 4:
      return kAnsi;
    case 3:
      return kRip;
    default:
      return kPlainText;
  }
}

// DOOR32.SYS line 2 for comm types 1 and 2: the caller's descriptor when it
// is open in this process and is not one of the standard three (0, -1 and
// the standard streams mean the caller is on standard input/output).
std::optional<int> Door32CallerFd(int32_t comm_type, std::string_view handle_line) {
  if (comm_type != kDoor32Serial && comm_type != kDoor32Telnet) return std::nullopt;
  const std::optional<int32_t> fd = PlainDecimal(handle_line);
  if (!fd || *fd <= 2 || !platform::DescriptorIsOpen(*fd)) return std::nullopt;
  return *fd;
}

}  // namespace

std::string DorinfoNodeText(uint16_t node) {
  if (node >= 10 && node <= 35) return std::string(1, static_cast<char>('A' + node - 10));
  return std::to_string(node);
}

double MbfSingle(std::string_view four_bytes) {
  auto byte = [four_bytes](size_t i) -> uint32_t {
    return i < four_bytes.size() ? static_cast<uint8_t>(four_bytes[i]) : 0;
  };
  int exponent = static_cast<int>(byte(3));
  if (exponent == 0) return 0.0;
  // The hidden leading one sits above the 23 stored mantissa bits.
  uint32_t mantissa = ((byte(2) | 0x80) << 16) | (byte(1) << 8) | byte(0);
  double value = std::ldexp(static_cast<double>(mantissa), exponent - 129 - 23);
  return (byte(2) & 0x80) != 0 ? -value : value;
}

int16_t ChainMinutesLeft(std::string_view text) {
  // Beyond this many seconds the minutes no longer fit TimeLeft.
  constexpr uint64_t kMaxSeconds = 60 * (uint64_t{std::numeric_limits<int16_t>::max()} + 1);
  auto is_digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t seconds = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    seconds = std::min<uint64_t>(seconds * 10 + static_cast<uint64_t>(text[i] - '0'), kMaxSeconds);
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i;
  }
  while (i < text.size() && text[i] == ' ') ++i;
  if (i != text.size()) return 0;
  int32_t minutes =
      static_cast<int32_t>(std::min<uint64_t>(seconds / 60, std::numeric_limits<int16_t>::max()));
  return static_cast<int16_t>(negative ? -minutes : minutes);
}

void ReadDorinfoFile() {
  DoorConfig& s = WritableConfig();
  if (s.BbsType == BbsType::kQuick || s.BbsType == BbsType::kDorinfo1) {
    s.DorinfoGraphicsShift = true;
  }
  const std::string node_text = DorinfoNodeText(s.BbsType == BbsType::kDorinfo1 ? 1 : s.Node);
  const std::string name = "DORINFO" + node_text + ".DEF";
  DropLines line = ReadTextDropFile(name, 12, "Can't open " + name);

  s.LocalMode = false;
  s.ComPort = Low8(DigitValue(line[4], 3));  // "COM2": the 4th character
  if (s.ComPort == 0) s.LocalMode = true;

  const std::string speed_line = UpperCase(line[5]);
  std::string_view speed = DorinfoSpeedText(speed_line);
  s.Baud = NumberValue(speed);
  if (speed == "LOCA" || speed == "LOCAL" || s.Baud == 0) s.LocalMode = true;

  s.UserFirstName = line[7];
  s.UserLastName = line[8];
  s.GraphicsMode = DorinfoGraphics(DorinfoNumber(line[10]), s.DorinfoGraphicsShift);
  s.TimeLeft = Low16(DorinfoNumber(line[12]));
}

void ReadPcboard12File() {
  DoorConfig& s = WritableConfig();
  s.LocalMode = false;
  DropBytes file;
  if (!file.Read("PCBOARD.SYS")) {
    DropFileError("Can't read system file PCBOARD.SYS", DropFileWhere("PCBOARD.SYS"));
  }

  const char first = file.Byte(10), second = file.Byte(11);
  s.Baud = kPcboard12DefaultBaud;
  for (const Pcboard12Speed& speed : kPcboard12Speeds) {
    if (first == speed.first && (speed.second == '\0' || second == speed.second)) {
      s.Baud = speed.baud;
      break;
    }
  }
  if (first == 'L') s.LocalMode = true;

  SplitName(file.Field(14, 25), s.UserFirstName, s.UserLastName, /*nul_is_blank=*/true);
  s.GraphicsMode = file.Byte(57) == '0' ? kPlainText : kAnsi;

  // Seconds allowed less the seconds used (now less the logon time).
  const double logon = WholeSeconds(file.Field(72, 4));
  const double allowed = WholeSeconds(file.Field(76, 4));
  const double now = WholeSeconds(file.Field(80, 4));
  const double minutes = std::round((allowed - (now - logon)) / 60.0);  // halves away from 0
  constexpr double kLowest = std::numeric_limits<int16_t>::min();
  s.TimeLeft = static_cast<int16_t>(minutes > 255 ? 255 : minutes < kLowest ? kLowest : minutes);
  // ComPort stays as the control file or /C set it.
}

void ReadChainFile() {
  DoorConfig& s = WritableConfig();
  LocalWriteLine("Opening file \"Chain.txt\"");
  DropLines line = ReadTextDropFile("chain.txt", 21, "Error in opening \"Chain.txt\"");
  SplitName(line[2], s.UserFirstName, s.UserLastName);
  s.ScreenLength = ScreenLength(line[10]);
  s.GraphicsMode = line[14] == "0" ? kPlainText : kAnsi;
  s.LocalMode = line[15] == "0";
  s.TimeLeft = ChainMinutesLeft(line[16]);
  s.Baud = NumberValue(line[20]);
  s.ComPort = Low8(NumberValue(line[21]));
}

void ReadPcboard15File() {
  DoorConfig& s = WritableConfig();
  DropBytes file;
  if (!file.Read("PCBoard.Sys")) {
    DropFileError("... Unable to open pcboard.sys file...", DropFileWhere("PCBoard.Sys"));
  }

  // Only "Y" means ANSI: "N", "7" and any unknown byte give plain text.
  GraphicsMode graphics = file.Byte(11) == 'Y' ? kAnsi : kPlainText;
  s.Baud = NumberValue(RemoveTrailingBlanks(file.Field(13, 5)));
  if (file.Field(18, 5) == "Local") s.Baud = 0;

  // The last name is the full name after its first blank (all of it without one).
  std::string_view last_name = file.Field(84, 25);
  if (size_t blank = last_name.find(' '); blank != std::string_view::npos) {
    last_name.remove_prefix(blank + 1);
  }
  s.UserFirstName = UpperCase(TrimNameField(file.Field(25, 15)));
  s.UserLastName = UpperCase(TrimNameField(last_name));

  const uint8_t low = static_cast<uint8_t>(file.Byte(109));
  const uint8_t high = static_cast<uint8_t>(file.Byte(110));
  s.TimeLeft = static_cast<int16_t>(low | (high << 8));
  s.ComPort = Low8(DigitValue(file.Field(125, 1), 0));
  constexpr uint8_t kRipFlag = 0x02;
  if ((file.Byte(127) & kRipFlag) != 0 && s.BbsType == BbsType::kPcb15) graphics = kRip;

  if (s.Baud == 0) s.ComPort = 0;
  s.GraphicsMode = graphics;
  s.LocalMode = s.Baud == 0 || s.ComPort == 0;
}

void ReadInfoBbsFile() {
  DoorConfig& s = WritableConfig();
  LocalWriteLine("Opening file \"info.bbs\"");
  DropLines line = ReadTextDropFile("info.bbs", 9, "Error in opening \"info.bbs\"");
  SplitName(std::string_view(line[1]).substr(0, 25), s.UserFirstName, s.UserLastName,
            /*nul_is_blank=*/true);
  // The whole number: cut to 16 bits, 38400 and faster would turn negative.
  s.Baud = NumberValue(line[2]);
  s.ComPort = Low8(NumberValue(line[3]));
  s.LocalMode = UpperCase(line[5]) == "TRUE";
  s.TimeLeft = Low16(NumberValue(line[7]));
  s.GraphicsMode = line[8] == "TRUE" ? kAnsi : kPlainText;
}

void ReadDoorSysFile() {
  DoorConfig& s = WritableConfig();
  LocalWriteLine("Opening \"DOOR.SYS\".");
  DropLines line = ReadTextDropFile("DOOR.SYS", 21, "Cannot load DOOR.SYS");

  // "COM2:" less "COM" and the character after the first that remains gives
  // "2"; a two-digit port such as "COM10:" gives "1:", which reads as 0.
  std::string port = line[1].size() > 3 ? line[1].substr(3) : std::string();
  if (port.size() > 1) port.erase(1, 1);
  s.ComPort = Low8(NumberValue(port));
  s.LocalMode = s.ComPort == 0;
  TakeNode(line[4], "DOOR.SYS", 4);

  s.Baud = NumberValue(line[5]);
  SplitName(UpperCase(line[10]), s.UserFirstName, s.UserLastName);
  s.TimeLeft = Low16(NumberValue(line[19]));
  s.GraphicsMode = line[20] == "GR" ? kAnsi : line[20] == "RIP" ? kRip : kPlainText;
  s.ScreenLength = ScreenLength(line[21]);
}

void ReadSfdoorsFile() {
  DoorConfig& s = WritableConfig();
  LocalWriteLine("Opening \"SFDOORS.DAT\".");
  DropLines line = ReadTextDropFile("SFDOORS.DAT", 10, "Cannot load SFDOORS.DAT");
  SplitName(UpperCase(line[2]), s.UserFirstName, s.UserLastName);
  s.Baud = NumberValue(line[5]);
  s.LocalMode = s.Baud == 0;
  s.ComPort = Low8(NumberValue(line[6]));
  s.LocalMode = s.ComPort == 0;  // replaces the speed's verdict
  s.TimeLeft = Low16(NumberValue(line[7]));
  s.GraphicsMode = UpperCase(line[10]) == "TRUE" ? kAnsi : kPlainText;
}

void ReadJumperFile() {
  DoorConfig& s = WritableConfig();
  s.LocalMode = false;
  LocalWriteLine("Opening JUMPER.DAT");
  DropLines line = ReadTextDropFile("JUMPER.DAT", 16, "Cannot open JUMPER.DAT");
  s.UserFirstName = line[5];
  s.UserLastName = line[6];
  s.TimeLeft = Low16(NumberValue(line[8]));
  s.ComPort = Low8(NumberValue(line[9]));
  if (s.ComPort == 0) s.LocalMode = true;
  s.Baud = NumberValue(line[10]);
  if (s.Baud == 0) s.LocalMode = true;

  s.GraphicsMode = kPlainText;
  if (line[15] == "TRUE" && line[16] == "FALSE") s.GraphicsMode = kLineDrawing;
  if (line[16] == "TRUE") s.GraphicsMode = kAnsi;
}

void ReadTribbsFile() {
  DoorConfig& s = WritableConfig();
  s.LocalMode = false;
  LocalWriteLine("Opening TRIBBS.SYS");
  DropLines line = ReadTextDropFile("TRIBBS.SYS", 14, "Cannot open TRIBBS.SYS");
  SplitName(UpperCase(line[2]), s.UserFirstName, s.UserLastName);
  s.GraphicsMode = line[6] == "Y" ? kAnsi : kPlainText;
  s.TimeLeft = Low16(NumberValue(line[7]));
  TakeNode(line[11], "TRIBBS.SYS", 11);
  s.ComPort = Low8(NumberValue(line[12]));
  if (s.ComPort == 0) s.LocalMode = true;
  // The connect speed first, then the port speed, which the port is locked at.
  s.Baud = NumberValue(line[13]);
  if (s.Baud == 0) s.LocalMode = true;
  s.Baud = NumberValue(line[14]);
  s.LockedBaud = s.Baud;
  if (s.Baud == 0) s.LocalMode = true;
}

void ReadDoor32File() {
  DoorConfig& s = WritableConfig();
  LocalWriteLine("Opening DOOR32.SYS");
  DropLines line = ReadTextDropFile("DOOR32.SYS", 11, "Cannot open DOOR32.SYS");

  const int32_t comm_type = PlainDecimal(line[1]).value_or(kDoor32Local);
  s.LocalMode = comm_type != kDoor32Serial && comm_type != kDoor32Telnet;
  // A descriptor from /D on the command line stays the caller's line.
  if (s.CallerFd < 0) {
    if (std::optional<int> fd = Door32CallerFd(comm_type, line[2])) {
      s.CallerFd = *fd;
      s.Door32Socket = comm_type == kDoor32Telnet;
      s.Door32Serial = comm_type == kDoor32Serial;
    }
  }
  s.Baud = NumberValue(line[3]);

  // The real name; the alias (handle) when the BBS keeps no real name.
  const bool no_real_name = line[6].find_first_not_of(' ') == std::string::npos;
  SplitName(no_real_name ? line[7] : line[6], s.UserFirstName, s.UserLastName);

  if (std::optional<int16_t> minutes = Door32MinutesLeft(line[9])) {
    s.TimeLeft = *minutes;
  } else {
    s.TimeLeft =
        static_cast<int16_t>(std::min<int32_t>(s.MaxTime, std::numeric_limits<int16_t>::max()));
    LocalWriteLine("No time limit from the BBS: MAXTIME gives " + std::to_string(s.TimeLeft) +
                   " minutes");
  }
  s.GraphicsMode = Door32Graphics(line[10]);
  TakeNode(line[11], "DOOR32.SYS", 11);
  // ComPort stays as the control file or /C set it: the file names none.
}

}  // namespace kiv::door
