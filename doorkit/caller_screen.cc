#include "doorkit/caller_screen.h"

#include "doorkit/comm.h"
#include "doorkit/door_session.h"
#include "platform/line.h"
#include "platform/screen.h"

namespace kiv::door {

namespace {

bool IsScreenRows(int32_t rows) { return rows >= kFewestCallerRows && rows <= kMostCallerRows; }

}  // namespace

int ChooseCallerRows(const CallerRowSources& sources) {
  for (int32_t rows : {sources.telnet, sources.terminal, sources.drop_file}) {
    if (IsScreenRows(rows)) return static_cast<int>(rows);
  }
  return kDefaultCallerRows;
}

int CallerRows() {
  const DoorConfig& config = Config();
  if (config.LocalMode) return platform::kScreenRows;
  CallerRowSources sources{.drop_file = config.ScreenLength};
  if (platform::Line* line = ActiveLine()) {
    sources.telnet = line->TelnetRows();
    sources.terminal = line->TerminalRows();
  }
  return ChooseCallerRows(sources);
}

}  // namespace kiv::door
