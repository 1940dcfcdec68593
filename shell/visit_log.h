// kiv.log: a DOS text file in the start directory that every session appends
// to while LogUsers is 1. One visit writes a header of four lines, one line
// per logged command, and "Exited    : " with the time when the caller leaves
// with EXIT, or "Ended     : " or "Failed    : " with why it ended otherwise
// (session_end.h). Each line reaches the file as soon as it is written.
#pragma once

#include <string_view>

#include "platform/text_file.h"
#include "shell/user_registry.h"

namespace kiv::shell {

constexpr char kLogFileName[] = "kiv.log";
// The labels of logged commands; a line refused for a colon has the short one.
constexpr char kCommandLabel[] = "Command   : ";
constexpr char kRefusedCommandLabel[] = "Command : ";

class VisitLog {
 public:
  // Opens for appending, creating the file when missing; false with errno.
  bool Open(std::string_view path) { return file_.Open(path); }
  bool IsOpen() const { return file_.IsOpen(); }
  void Close() { file_.Close(); }

  bool WriteLine(std::string_view line) { return file_.WriteLine(line); }
  // The separator, "User Name : ", "User ID   : " and "Entered   : " with the
  // session clock's date and time.
  bool WriteVisitHeader(const UserEntry& user);
  bool WriteExitLine();
  // The visit of a first-time caller who could not be registered: the
  // separator, "User Name : ", "Entered   : " and a "Refused   : " line.
  bool WriteRegistryFull(std::string_view name);
  // A visit that ended before its header: the separator, "User Name : " when
  // the name is known, "Entered   : " and line.
  bool WriteShortVisit(std::string_view name, std::string_view line);

 private:
  platform::TextAppender file_;
};

// Appends text to the shell's log when it is open; does nothing when logging
// is off. A failed write ends the program with a run-time error.
void WriteLogLine(std::string_view text);

}  // namespace kiv::shell
