#include "shell/dispatcher.h"

#include <cerrno>
#include <string_view>

#include "doorkit/door_output.h"
#include "doorkit/door_session.h"
#include "platform/dos_files.h"
#include "shell/color_codes.h"
#include "shell/command_words.h"
#include "shell/dir_command.h"
#include "shell/file_commands.h"
#include "shell/help.h"
#include "shell/shell.h"
#ifdef KIV_SANDBOX_PROBE
#include "sandbox_probe.h"
#endif

namespace kiv::shell {

namespace {

constexpr char kAlreadyThere[] = "`!You're already there.`7";

struct CommandWords {
  const std::string& line;
  std::string w1, w2, w3;
};

// A rule matches when its word (if any) equals W1 and its test (if any) holds.
struct DispatchRule {
  const char* word;
  bool (*test)(const CommandWords&);
  void (*action)(const CommandWords&);
};

bool InUploads(const CommandWords&) { return InUploadsDir(); }
bool HasNoTopic(const CommandWords& words) { return words.w2.empty(); }
bool IsUnknownCommand(const CommandWords& words) { return !words.w1.empty() && words.w1 != "EXIT"; }

void Send(const CommandWords& words) { SendCommand(words.line); }
void Receive(const CommandWords& words) { ReceiveCommand(words.line); }
void OnlyInUploads(const CommandWords&) { WriteColorCodedLine("`4Only in UPLOADS directory.`7"); }
void TopicMissing(const CommandWords&) { WriteColorCodedLine("`@Required parameter missing`7"); }
void Help(const CommandWords& words) { ShowHelpTopic(words.w2); }

// Down into uploads. CurrentDir is what the system reports afterwards, so a
// missing uploads directory leaves the shell where it was, without a message.
void GoToUploads(const CommandWords&) {
  if (InUploadsDir()) {
    WriteColorCodedLine(kAlreadyThere);
    return;
  }
  platform::ChangeDirectory(kUploadsDirName);
  std::string current = platform::CurrentDirectory();
  if (current.empty()) door::RuntimeError(errno, Shell().CurrentDir + kUploadsDirName);
  if (current.back() != '/') current += '/';
  Shell().CurrentDir = current;
}

void GoHome(const CommandWords&) {
  if (!InUploadsDir()) {
    WriteColorCodedLine(kAlreadyThere);
    return;
  }
  if (!platform::ChangeDirectory(Shell().HomeDir)) door::RuntimeError(errno, Shell().HomeDir);
  Shell().CurrentDir = Shell().HomeDir;
}

void Summary(const CommandWords&) { ShowCommandSummary(); }
void ClearScreen(const CommandWords&) { door::DoorClearScreen(); }
void Rename(const CommandWords& words) { RenameCommand(words.line); }
void Delete(const CommandWords& words) { DeleteCommand(words.line); }
void Dir(const CommandWords& words) { DirCommand(words.line); }
void BadCommand(const CommandWords&) { WriteColorCodedLine("`@Bad command or filename`7"); }
#ifdef KIV_SANDBOX_PROBE
// kiv-probe's PROBE: the sandbox's tries from inside the running session.
void Probe(const CommandWords&) {
  for (const std::string& line : probe::RunSandboxProbe()) WriteColorCodedLine(line);
}
#endif

// In order; the first rule that matches decides. An empty line and EXIT
// match nothing and do nothing.
constexpr DispatchRule kRules[] = {
    {"SZ", nullptr, Send},
    {"RZ", InUploads, Receive},
    {"RZ", nullptr, OnlyInUploads},
    {"HELP", HasNoTopic, TopicMissing},
    {"HELP", nullptr, Help},
    {"CDUP", nullptr, GoToUploads},
    {"HOME", nullptr, GoHome},
    {"?", nullptr, Summary},
    {"CLS", nullptr, ClearScreen},
    {"REN", nullptr, Rename},
    {"DEL", nullptr, Delete},
    {"DIR", nullptr, Dir},
#ifdef KIV_SANDBOX_PROBE
    {"PROBE", nullptr, Probe},
#endif
    {nullptr, IsUnknownCommand, BadCommand},
};

bool Matches(const DispatchRule& rule, const CommandWords& words) {
  if (rule.word && words.w1 != rule.word) return false;
  return !rule.test || rule.test(words);
}

}  // namespace

void DispatchCommand(const std::string& line) {
  CommandWords words{line, CommandWord(line, 1), CommandWord(line, 2), CommandWord(line, 3)};
  for (const DispatchRule& rule : kRules) {
    if (Matches(rule, words)) {
      rule.action(words);
      return;
    }
  }
}

}  // namespace kiv::shell
