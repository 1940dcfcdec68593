#include "shell/visit_log.h"

#include <cerrno>
#include <string>

#include "common/text_helpers.h"
#include "doorkit/door_session.h"
#include "shell/shell.h"

namespace kiv::shell {

namespace {

const std::string kVisitSeparator(20, '-');

std::string EnteredLine() {
  platform::Clock& clock = door::SessionClock();
  return "Entered   : " + common::DateText(clock) + " " + common::TimeText(clock);
}

}  // namespace

bool VisitLog::WriteVisitHeader(const UserEntry& user) {
  return WriteLine(kVisitSeparator) && WriteLine("User Name : " + user.UserName) &&
         WriteLine("User ID   : " + common::NumText(user.UserId)) && WriteLine(EnteredLine());
}

bool VisitLog::WriteRegistryFull(std::string_view name) {
  return WriteShortVisit(name, "Refused   : no user id is free; no more callers can be registered");
}

bool VisitLog::WriteShortVisit(std::string_view name, std::string_view line) {
  return WriteLine(kVisitSeparator) &&
         (name.empty() || WriteLine("User Name : " + std::string(name))) &&
         WriteLine(EnteredLine()) && WriteLine(line);
}

bool VisitLog::WriteExitLine() {
  return WriteLine("Exited    : " + common::TimeText(door::SessionClock()));
}

void WriteLogLine(std::string_view text) {
  VisitLog& log = Shell().Log;
  if (!log.IsOpen()) return;
  if (!log.WriteLine(text)) FailWithErrno(Shell().StartDir + kLogFileName);
}

}  // namespace kiv::shell
