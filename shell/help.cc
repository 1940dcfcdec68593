#include "shell/help.h"

#include <array>
#include <cerrno>
#include <string_view>

#include "common/text_helpers.h"
#include "platform/ascii_case.h"
#include "doorkit/door_session.h"
#include "platform/text_file.h"
#include "shell/color_codes.h"
#include "shell/shell.h"

namespace kiv::shell {

using common::FileExists;
using platform::UpperCase;

namespace {

// The summary after its title line; every line is colour-coded.
constexpr std::array<const char*, 14> kSummaryBody{{
    "",
    "`7<> = required     [] = optional ",
    "",
    "`!Extensive command help`8................. `3help <topic>",
    "`!To clear the screen`8.................... `3cls",
    "`!To rename a file`8....................... `3ren <oldname> <newname>",
    "`!To delete a file`8....................... `3del <filename>",
    "`!To list files in current directory`8..... `3dir [/p] [/w] [filespec]",
    "`!To change to home directory`8............ `3home",
    "`!To change to your upload dir`8........... `3cdup",
    "`!To send a file to yourself`8............. `3sz <filename>",
    "`!To send a file to your private area`8.... `3rz",
    "`!To exit back to the bbs`8................ `3exit`7",
    "",
}};

// A line that ends a topic's text: it begins with "@" or has "#" second.
bool EndsTopic(std::string_view line) {
  return (!line.empty() && line[0] == '@') || (line.size() >= 2 && line[1] == '#');
}

// Reads up to and including the header of topic; false at the end of the file.
bool FindTopicHeader(platform::TextReader& file, const std::string& topic) {
  const std::string header = "@#" + UpperCase(topic);
  std::string line;
  while (file.ReadLine(line)) {
    if (UpperCase(line) == header) return true;
  }
  return false;
}

void ShowTopicText(platform::TextReader& file) {
  WriteColorCodedLine("");
  std::string line;
  while (file.ReadLine(line) && !EndsTopic(line)) WriteColorCodedLine(line);
}

}  // namespace

void ShowCommandSummary() {
  WriteColorCodedLine("");
  WriteColorCodedLine(BannerTitleLine());
  for (const char* line : kSummaryBody) WriteColorCodedLine(line);
}

void ShowHelpTopic(const std::string& topic) {
  const std::string path = Shell().StartDir + kHelpFileName;
  if (!FileExists(path)) {
    WriteColorCodedLine("Help file doesn't exist!");
    return;
  }
  platform::TextReader file;
  if (!file.Open(path)) door::RuntimeError(errno, path);
  bool found = FindTopicHeader(file, topic);
  if (found) ShowTopicText(file);
  file.Close();
  if (!found) WriteColorCodedLine("`3No help available for `!" + topic + "`7");
}

}  // namespace kiv::shell
