// The commands that act on files of the caller's directory: REN, DEL, SZ and
// RZ. Each is given the whole cleaned command line and takes its names from
// words 2 and 3 (shell/command_words.h: a name holding blanks is typed in
// double quotes). Names are taken literally (no wildcards, quoted or not); one
// holding "/" is refused, so that no command reaches outside the current
// directory (the prompt has already refused ":" and "\"). A name that is not
// an existing regular file is "not found".
#pragma once

#include <string>

namespace kiv::shell {

// REN old new: the new name is tested first, then the old one; asks the
// caller to confirm with Y, logs, and renames. Never overwrites a file.
void RenameCommand(const std::string& line);
// DEL name: logs and deletes without asking; a read-only file stays.
void DeleteCommand(const std::string& line);
// SZ name: checks the name, logs and sends the file to the caller.
void SendCommand(const std::string& line);
// RZ, in the uploads directory: receives the caller's uploads there.
void ReceiveCommand(const std::string& line);

// The transfers behind SZ and RZ, the door's port handed over around them.
void SendFileToCaller(const std::string& name);
void ReceiveUploads();

}  // namespace kiv::shell
