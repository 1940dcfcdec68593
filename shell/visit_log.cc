#include "shell/visit_log.h"

#include <cerrno>
#include <string>

#include "doorkit/door_session.h"
#include "shell/shell.h"
#include "shell/text_helpers.h"

namespace kiv::shell {

bool VisitLog::WriteVisitHeader(const UserEntry& user) {
  return WriteLine(std::string(20, '-')) && WriteLine("User Name : " + user.UserName) &&
         WriteLine("User ID   : " + NumText(user.UserId)) &&
         WriteLine("Entered   : " + DateText() + " " + TimeText());
}

bool VisitLog::WriteExitLine() { return WriteLine("Exited    : " + TimeText()); }

void WriteLogLine(std::string_view text) {
  VisitLog& log = Shell().Log;
  if (!log.IsOpen()) return;
  if (!log.WriteLine(text)) door::RuntimeError(errno);
}

}  // namespace kiv::shell
