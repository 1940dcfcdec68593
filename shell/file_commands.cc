#include "shell/file_commands.h"

#include <optional>
#include <string_view>

#include "doorkit/comm.h"
#include "doorkit/door_input.h"
#include "doorkit/door_output.h"
#include "doorkit/door_session.h"
#include "doorkit/status_line.h"
#include "platform/dos_files.h"
#include "shell/color_codes.h"
#include "shell/command_words.h"
#include "shell/shell.h"
#include "shell/upload_notes.h"
#include "shell/upload_quota.h"
#include "shell/visit_log.h"
#include "zmodem/receiver.h"
#include "zmodem/sender.h"
#include "zmodem/transfer_services.h"

namespace kiv::shell {

using platform::ResolvedPath;

namespace {

constexpr char kInvalidSyntax[] = "`4Invalid syntax.`7";

bool LeavesDirectory(std::string_view name) { return name.find('/') != std::string_view::npos; }

// A name of the current directory looked up once, for everything the command
// asks of it; a name with wildcards names nothing and is not looked up.
std::optional<ResolvedPath> Literal(const std::string& name) {
  if (platform::HasWildcard(name)) return std::nullopt;
  return ResolvedPath(name);
}

bool ExistsAsFile(const std::optional<ResolvedPath>& file) {
  return file && platform::IsReadableFile(*file);
}

// A file of the caller's: one that exists and really lies inside the caller's
// tree, so that a link out of it names nothing a command acts on.
std::optional<ResolvedPath> CallerFile(const std::string& name) {
  std::optional<ResolvedPath> file = Literal(name);
  if (!ExistsAsFile(file) || !platform::ResolvesInside(*file, Shell().HomeDir)) return std::nullopt;
  return file;
}

void LogCommand(const std::string& line) { WriteLogLine(kCommandLabel + line); }

// The platform's rename, which refuses an existing target. A new name with
// wildcards is refused too: it would make a file that no command could ever
// name again.
void RenameOnDisk(const ResolvedPath& from, const std::optional<ResolvedPath>& to) {
  if (!to) return;
  platform::RenameFile(from, *to);  // a failure leaves the file as it was, unreported
}

// A file whose read-only attribute is set is not deleted. On this file system
// the directory alone would decide, so the file's own write permission is
// asked first.
void DeleteOnDisk(const ResolvedPath& file) {
  if (platform::IsWritableFile(file)) platform::RemoveFile(file);
}

}  // namespace

void RenameCommand(const std::string& line) {
  const std::string from = CommandWord(line, 2);
  const std::string to = CommandWord(line, 3);
  if (from.empty() || to.empty()) {
    WriteColorCodedLine("`@Required parameter missing`7");
    door::DoorWriteLine("");
    return;
  }
  if (LeavesDirectory(from) || LeavesDirectory(to)) {
    WriteColorCodedLine(kInvalidSyntax);
    return;
  }
  const std::optional<ResolvedPath> target = Literal(to);
  if (ExistsAsFile(target)) {
    WriteColorCodedLine("`%" + to + " `@already exists!`7");
    return;
  }
  const std::optional<ResolvedPath> source = CallerFile(from);
  if (!source) {
    WriteColorCodedLine("`%" + from + " `@doesn't exist!`7");
    return;
  }
  WriteColorCoded("`%Are you sure you want to rename " + from + " to " + to + "`1?`7");
  char key = door::DoorReadKey();
  door::DoorWriteLine("");
  if (key != 'Y' && key != 'y') return;
  LogCommand(line);
  RenameOnDisk(*source, target);
  door::DoorWriteLine("");
}

void DeleteCommand(const std::string& line) {
  const std::string name = CommandWord(line, 2);
  if (name.empty()) {
    WriteColorCodedLine("`@Required parameter missing.`7");
    return;
  }
  if (LeavesDirectory(name)) {
    WriteColorCodedLine(kInvalidSyntax);
    return;
  }
  const std::optional<ResolvedPath> file = CallerFile(name);
  if (!file) {
    WriteColorCodedLine("`@File doesn't exist.`7");
    return;
  }
  LogCommand(line);
  DeleteOnDisk(*file);
  WriteColorCodedLine("");
}

void SendCommand(const std::string& line) {
  const std::string name = CommandWord(line, 2);
  if (name.empty()) {
    WriteColorCodedLine("`4Required parameter missing.`7");
    return;
  }
  if (LeavesDirectory(name)) {
    WriteColorCodedLine(kInvalidSyntax);
    return;
  }
  const std::optional<ResolvedPath> file = CallerFile(name);
  if (!file) {
    WriteColorCodedLine("`4File doesn't exist`7");
    return;
  }
  LogCommand(line);
  SendFileToCaller(file->host());  // the name as stored: the engine finds it at once
}

void ReceiveCommand(const std::string& line) {
  if (!CommandWord(line, 2).empty()) {
    WriteColorCodedLine("`4Invalid command syntax.`7");
    return;
  }
  ReceiveUploads();  // not logged
}

// ---------------------------------------------------------------------------
// The transfers. They take the port from the door kit (DoorPortRelease), run
// the Zmodem engine on it with the session's ComPort and Baud (SZ: the one
// named file, the exchange closed after it; RZ: any number of files into
// CurrentDir) and give it back (DoorPortReopen). A download that could not
// start is told to the caller in one line, and so is an upload that did not
// finish, each offer it skipped and each file it stored under a name of its
// own; the engine's own messages are on the sysop's screen only. A download
// that began has the caller's program to say how it ended.

namespace {

// The engine gets the door's console and clock, the time limit, which ends
// a transfer as it ends the session, and whether the caller's link needs
// every control byte escaped (ESCCTL).
void HandOverToTransfer() {
  door::DoorPortRelease();
  zmodem::UseTransferServices(&door::LocalConsole(), &door::SessionClock());
  zmodem::TransferEndsBy(door::TimeUpAtMs());
  zmodem::TransferEscapeControls(door::Config().EscapeControls);
  zmodem::TransferFilesWithin(Shell().HomeDir);
}

// Takes the line back. A transfer that did not end cleanly may leave the
// caller's program streaming: it is told to stop, and what it still sends
// is dropped, never read as commands. Whatever the caller's terminal showed
// of the transfer's last bytes, what the door writes next starts on a line
// of its own.
void TakeBackFromTransfer(bool clean) {
  door::DoorPortReopen();
  if (!clean) door::CommCancelAndSettle();
  door::RemoteSend("\r\n");
  door::NoteActivity();  // the transfer was the caller's activity
}

}  // namespace

void SendFileToCaller(const std::string& name) {
  const door::DoorConfig& config = door::Config();
  HandOverToTransfer();
  const zmodem::SendResult result =
      zmodem::ZmodemSendFile(name, true, config.ComPort, config.Baud);
  TakeBackFromTransfer(result != zmodem::SendResult::kFailed);
  if (result == zmodem::SendResult::kNotStarted) {
    WriteColorCodedLine("`4Unable to start the transfer.`7");
  } else if (result == zmodem::SendResult::kTooLarge) {
    WriteColorCodedLine("`4That file is too large to send (4 GB at most).`7");
  }
}

void ReceiveUploads() {
  const door::DoorConfig& config = door::Config();
  const int64_t max_user_size = Shell().Config.MaxUserSize;
  HandOverToTransfer();
  zmodem::TransferUploadLimit(
      CallerUploadLimit(config.UploadQuota, max_user_size, TreeSize(Shell().HomeDir)));
  bool finished = zmodem::ZmodemReceiveFiles(Shell().CurrentDir, config.ComPort, config.Baud);
  TakeBackFromTransfer(finished);
  TellUploadNotes(finished, max_user_size);
}

// ---------------------------------------------------------------------------

}  // namespace kiv::shell
