// The caller's screen as paged output sees it: one count of rows for the
// whole door. The caller's telnet window (NAWS) when it has reported one,
// else the rows of the terminal the caller's line is (a pseudo-terminal's
// window), else the drop file's screen length, else 25. A source that says
// 0 or a count no screen has is taken as silent. A caller at the local
// keyboard looks at the local screen, which has 25 rows. Columns are not
// asked for: the door's layouts are made for 80.
#pragma once

#include <cstdint>

namespace kiv::door {

// The counts taken as a screen's rows. Fewer is no screen to page on (a
// page would hold a line or two); more is no display's.
inline constexpr int kFewestCallerRows = 10;
inline constexpr int kMostCallerRows = 1000;
// The caller's rows when no source says: the 25 of the PC screen the door's
// output was always laid out for.
inline constexpr int kDefaultCallerRows = 25;

// What each source says; 0 when it says nothing.
struct CallerRowSources {
  int32_t telnet = 0;     // the caller's telnet's last NAWS report
  int32_t terminal = 0;   // the caller's terminal line's window
  int32_t drop_file = 0;  // the drop file's screen length
};

// The first of the sources, in that order, whose count is a screen's;
// kDefaultCallerRows when none is.
int ChooseCallerRows(const CallerRowSources& sources);

// The rows of the session's caller, from its line and its drop file, as they
// are now. Cheap enough to ask for every page: it reads what the line and
// the configuration hold, with one ioctl when the line is a terminal.
int CallerRows();

}  // namespace kiv::door
