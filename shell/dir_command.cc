// DIR: the entries of the current directory, one per line with date, time
// and size (long form) or five names per row (wide form, /W), optionally
// pausing every screenful (/P), then the totals.
//
// Names are shown in capitals, as the DOS view finds them, and never cut: a
// name longer than the 8.3 form widens its column and pushes the rest of the
// line right, so that the caller can type what the caller reads; for the same
// reason a name holding a blank is shown in double quotes. Names are
// written as plain text, so a grave accent in a name is shown, not taken as a
// colour code. The line counter stands for the caller's screen row: it starts
// at 4 below the header and the listing pauses when it reaches the caller's
// rows less three (22 of 25).
#include "shell/dir_command.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/color_markup.h"
#include "common/text_helpers.h"
#include "platform/ascii_case.h"
#include "doorkit/caller_screen.h"
#include "doorkit/door_input.h"
#include "doorkit/door_output.h"
#include "doorkit/door_session.h"
#include "platform/dos_files.h"
#include "shell/color_codes.h"
#include "shell/command_words.h"
#include "shell/shell.h"

namespace kiv::shell {

using common::GroupThousands;
using common::kColorMark;
using common::PadLeft;
using common::PadRight;
using common::TwoDigit;
using platform::UpperAscii;

namespace {

constexpr int kFirstLine = 4;
// The pause prompt's row is this far above the caller's last row. Once the
// caller's screen scrolls, each page then shows below the last three lines
// of the page before; on 25 rows the prompt has always come at line 22.
constexpr int kRowsBelowPause = 3;
constexpr uint8_t kDirectoryOnly = platform::attr::kDirectory;
// Every kind of entry: read-only, hidden, system, volume label, directory, archive.
constexpr uint8_t kSearchAll = platform::attr::kReadOnly | platform::attr::kHidden |
                               platform::attr::kSystem | platform::attr::kVolume |
                               platform::attr::kDirectory | platform::attr::kArchive;

constexpr size_t kBaseWidth = 8;       // long form: base name, then the coloured "."
constexpr size_t kExtensionWidth = 5;  // then the extension and kExtensionGap blanks
constexpr char kExtensionGap[] = "     ";
constexpr size_t kNameColumn = 19;  // long form: a name without "."
constexpr int kWideColumns = 5;
constexpr size_t kWideCell = 15;

struct Switches {
  bool paged = false;
  bool wide = false;
  std::string filespec = "*.*";
};

// The counters of one listing. Files and directories are counted in 32 bits,
// so that listings of more than 255 entries total right.
struct Listing {
  bool paged = false;
  int line = kFirstLine;
  // The row of this page's pause prompt.
  int pause_line = 0;
  int column = 0;  // wide form: cells used in the current row
  uint32_t files = 0;
  uint32_t directories = 0;
  int64_t total = 0;
};

// GroupThousands for figures beyond 32 bits (files and totals over 2 GiB).
std::string Grouped(int64_t number) {
  if (number <= INT32_MAX) return GroupThousands(static_cast<int32_t>(number));
  std::string low = std::to_string(number % 1000);
  return Grouped(number / 1000) + "," + std::string(3 - low.size(), '0') + low;
}

// A byte of a name as the caller reads it: in capitals, with every control
// byte as "?", so that no name can act on the caller's terminal. The C1
// range 0x80..0x9F counts too: 8-bit terminals take 0x9B for ESC [.
char ShownByte(char c) {
  auto byte = static_cast<unsigned char>(UpperAscii(c));
  return (byte < 0x20 || (byte >= 0x7F && byte <= 0x9F)) ? '?' : static_cast<char>(byte);
}

std::string CapitalName(const std::string& name) {
  std::string shown = name;
  std::ranges::transform(shown, shown.begin(), ShownByte);
  return shown;
}

// The name as written: one that holds a blank in double quotes, as the
// caller types it.
std::string ShownName(const std::string& name) {
  std::string shown = CapitalName(name);
  if (shown.find(' ') != std::string::npos) return '"' + shown + '"';
  return shown;
}

bool IsPlainDirectory(const platform::DirEntry& entry) {
  return entry.attributes == kDirectoryOnly;
}

bool IsDotOrDotDot(const platform::DirEntry& entry) {
  return entry.name == "." || entry.name == "..";
}

int Group(const platform::DirEntry& entry) {
  return IsDotOrDotDot(entry) ? 0 : IsPlainDirectory(entry) ? 1 : 2;
}

// The listing's order: "." and "..", the directories, then the files, each
// group by the name as the caller reads it (compared byte by byte, without
// making the shown forms); names that differ only in case follow in the byte
// order of their names on disk.
bool ShownBefore(const platform::DirEntry& a, const platform::DirEntry& b) {
  if (Group(a) != Group(b)) return Group(a) < Group(b);
  const auto shown_less = [](char x, char y) {
    return static_cast<unsigned char>(ShownByte(x)) < static_cast<unsigned char>(ShownByte(y));
  };
  const std::string& x = a.name;
  const std::string& y = b.name;
  if (std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), shown_less)) return true;
  if (std::lexicographical_compare(y.begin(), y.end(), x.begin(), x.end(), shown_less))
    return false;
  return x < y;
}

void Count(const platform::DirEntry& entry, Listing& listing) {
  if (IsPlainDirectory(entry)) {
    ++listing.directories;
  } else {
    ++listing.files;
    listing.total += entry.size;
  }
}

// The listing's own colour-coded text (never a name, whose grave accents are
// shown), with each plain run written whole: WriteColorCoded writes a
// character at a time, and a listing writes many thousand lines. The
// listing's codes are one character each.
void WriteListed(std::string_view text) {
  for (size_t mark = text.find(kColorMark); mark != std::string_view::npos;
       mark = text.find(kColorMark)) {
    if (mark > 0) door::DoorWrite(text.substr(0, mark));
    const size_t after = std::min(mark + 2, text.size());
    WriteColorCoded(text.substr(mark, after - mark));
    text.remove_prefix(after);
  }
  if (!text.empty()) door::DoorWrite(text);
}

void WriteListedLine(std::string_view text) {
  WriteListed(text);
  door::DoorWriteLine("");
}

// Asked for every page, so that a caller who resizes the window at the
// prompt gets pages of the new size from the next one on.
int PauseLine() { return door::CallerRows() - kRowsBelowPause; }

void PauseWhenScreenFull(Listing& listing) {
  if (!listing.paged || listing.line < listing.pause_line) return;
  WriteColorCoded("Press a key to continue..");
  door::DoorReadKey();
  // The next line overwrites the prompt.
  door::DoorRestartLine();
  listing.line = 1;
  listing.pause_line = PauseLine();
}

// Long form: the base padded to 8, the coloured ".", the extension padded to 5
// and five blanks; a name without "." padded to 19, or followed by one blank
// when it fills the column. The quotes of a quoted name take their places in
// the base and the extension, so that its "." stays in the column while the
// base is 7 long at most.
void WriteLongName(const std::string& name) {
  size_t dot = name.find('.');
  if (dot == std::string::npos) {
    door::DoorWrite(name.size() < kNameColumn ? PadRight(name, kNameColumn) : name + " ");
    return;
  }
  door::DoorWrite(PadRight(name.substr(0, dot), kBaseWidth));
  WriteListed("`!.`7");
  door::DoorWrite(PadRight(name.substr(dot + 1), kExtensionWidth) + kExtensionGap);
}

void WriteDateTime(const platform::DirEntry& entry) {
  auto two = [](int n) { return TwoDigit(static_cast<uint16_t>(n)); };
  platform::DosFields t = platform::UnpackDosFields(entry.dos_time);
  WriteListed(two(t.month) + "`#/`7" + two(t.day) + "`#/`7" + two(t.year) + " " +
              two(t.hour) + "`9:`7" + two(t.minute) + "`9:`7" + two(entry.write_second) + " ");
}

void ListEntryLong(const platform::DirEntry& entry, Listing& listing) {
  WriteLongName(ShownName(entry.name));
  WriteDateTime(entry);
  if (IsPlainDirectory(entry)) {
    WriteListedLine("`4          <DIR>`7");
  } else {
    WriteListedLine(PadLeft(Grouped(entry.size), 15) + "`%b`7");
  }
  Count(entry, listing);
  ++listing.line;
  PauseWhenScreenFull(listing);
}

void EndWideRow(Listing& listing) {
  ++listing.line;
  WriteColorCodedLine("");
  listing.column = 0;
  PauseWhenScreenFull(listing);
}

// Wide form: a cell of 15 columns per name ("[NAME]" for a directory). A name
// that would leave no blank after it takes as many cells as it needs, and
// starts a new row when the rest of the current one is too short for it.
void ListEntryWide(const platform::DirEntry& entry, Listing& listing) {
  std::string name = ShownName(entry.name);
  bool directory = IsPlainDirectory(entry);
  size_t shown = name.size() + (directory ? 2 : 0);
  int cells = static_cast<int>(shown / kWideCell + 1);
  if (listing.column > 0 && listing.column + cells > kWideColumns) EndWideRow(listing);

  if (directory) WriteListed("`4[`7");
  door::DoorWrite(name);
  if (directory) WriteListed("`4]`7");
  door::DoorWrite(std::string(static_cast<size_t>(cells) * kWideCell - shown, ' '));
  Count(entry, listing);

  listing.column += cells;
  if (listing.column >= kWideColumns) EndWideRow(listing);
}

void WriteTotals(const Listing& listing) {
  WriteColorCoded(PadLeft(Grouped(listing.files), 12) + " file(s)");
  WriteColorCodedLine(PadLeft(Grouped(listing.total), 15) + " bytes");
  WriteColorCoded(PadLeft(Grouped(listing.directories), 12) + " dir (s)");
  int64_t max_size = Shell().Config.MaxUserSize;
  if (max_size > listing.total) {
    WriteColorCodedLine(PadLeft(Grouped(max_size - listing.total), 15) + " bytes available");
  } else {
    WriteColorCodedLine("    0 bytes available");
  }
}

// A link that leads out of the caller's tree is no entry of the caller's
// ("." and ".." are the directory's own, listed as ever).
std::vector<platform::DirEntry> FindEntries(const std::string& filespec) {
  std::vector<platform::DirEntry> entries;
  if (!platform::FindFiles(Shell().CurrentDir + filespec, kSearchAll, entries, Shell().HomeDir)) {
    door::RuntimeError(errno, Shell().CurrentDir);
  }
  std::ranges::sort(entries, ShownBefore);
  return entries;
}

void ListDirectory(const std::string& filespec, bool paged) {
  Listing listing{.paged = paged, .pause_line = PauseLine()};
  for (const platform::DirEntry& entry : FindEntries(filespec)) ListEntryLong(entry, listing);
  WriteColorCodedLine("");
  if (listing.files == 0) {
    WriteColorCodedLine("`3File not found`7");
    WriteColorCodedLine("");
    return;
  }
  WriteTotals(listing);
}

void ListDirectoryWide(const std::string& filespec, bool paged) {
  Listing listing{.paged = paged, .pause_line = PauseLine()};
  for (const platform::DirEntry& entry : FindEntries(filespec)) ListEntryWide(entry, listing);
  WriteColorCodedLine("");
  WriteTotals(listing);
}

// "/P" and "/W" set their switch; any other word is taken as the filespec when
// take_spec says so.
void ApplyWord(const std::string& word, bool take_spec, Switches& switches) {
  if (word == "/P") {
    switches.paged = true;
  } else if (word == "/W") {
    switches.wide = true;
  } else if (take_spec && !word.empty()) {
    switches.filespec = word;
  }
}

// Word 2 may always be the filespec; words 3 and 4 only while none was given.
// Words after the fourth are ignored.
Switches ParseSwitches(const std::string& line) {
  Switches switches;
  ApplyWord(CommandWord(line, 2), true, switches);
  for (int n = 3; n <= 4; ++n) {
    ApplyWord(CommandWord(line, n), switches.filespec == "*.*", switches);
  }
  return switches;
}

}  // namespace

void DirCommand(const std::string& line) {
  std::string second = CommandWord(line, 2);
  if (!second.empty() && second == CommandWord(line, 3)) {
    WriteColorCodedLine("`@Invalid command!`7");
    return;
  }
  WriteColorCodedLine("");
  WriteColorCodedLine("  Volume in drive BBS is KIV " + Shell().VersionText);
  WriteColorCodedLine("");

  Switches switches = ParseSwitches(line);
  // A filespec names entries of the current directory only.
  if (switches.filespec.find('/') != std::string::npos) {
    WriteColorCodedLine("`4Invalid syntax.`7");
    return;
  }
  if (switches.wide) {
    ListDirectoryWide(switches.filespec, switches.paged);
  } else {
    ListDirectory(switches.filespec, switches.paged);
  }
}

}  // namespace kiv::shell
