#include "doorkit/door_init.h"

#include <memory>
#include <string>

#include "doorkit/comm.h"
#include "doorkit/control_file.h"
#include "doorkit/door_output.h"
#include "doorkit/door_session.h"
#include "doorkit/drop_file.h"
#include "doorkit/environment.h"
#include "platform/console.h"
#include "platform/line.h"
#include "platform/program_end.h"

namespace kiv::door {

namespace {

enum class Attached { kNone, kLocal, kRemote };
Attached attached = Attached::kNone;

constexpr size_t kMaxControlFileName = 255;

void ClearWholeScreen() {
  platform::Screen& screen = LocalConsole().screen();
  screen.SetWindow(1, 1, platform::kScreenColumns, Session().ScreenRows);
  screen.ClearWindow();
}

void OpenCommPort(std::string& driver_id) {
  DoorSession& s = Session();
  if (s.UseFossil) {
    CommUseFossil(driver_id);
  } else if (s.UseDigi) {
    CommUseDigi(driver_id);
  } else {
    CommUseInternal();
  }
  DoorPortReopen();
}

[[noreturn]] void CommNotReady() {
  const DoorSession& s = Session();
  LocalWriteLine("");
  if (s.UseFossil) {
    LocalWriteLine("Fossil was not initialized properly! You should change to INTERNAL");
    LocalWriteLine("communications routines.");
  } else if (s.UseDigi) {
    LocalWriteLine("DigiDriver was not initialized properly!");
  }
  DoorDelay(3000);
  StopProgram();
}

}  // namespace

void AttachSysopConsole(bool local_session) {
  if (ConsoleSubstituted()) return;
  Attached wanted = local_session ? Attached::kLocal : Attached::kRemote;
  if (attached == wanted) return;
  attached = wanted;
  // A caller served over the inherited handle must never see the sysop's
  // screen, so that handle is what the sysop's terminal is compared with.
  const platform::Line* caller_line =
      !local_session && Session().UseFossil ? &platform::InheritedLine() : nullptr;
  LocalConsole().SetFront(platform::OpenSysopFront(local_session, caller_line));
}

void DoorInit(const std::string& control_file_name) {
  DoorSession& s = Session();
  const std::string control_file = control_file_name.substr(0, kMaxControlFileName);

  std::string driver_id;
  s.UseDigi = s.UseFossil = s.HelpLineShown = s.InChat = false;
  s.ScreenRows = 25;
  s.IdlePollCount = 0;
  ClearWholeScreen();

  s.Node = 1;
  s.StatusForeground = 7;
  s.StatusBackground = 1;
  s.LocalRip = false;
  s.ComPort = 0;
  s.StackedInput.clear();
  s.PortOpen = false;

  s.PreviousExitHandler = platform::SetExitHandler(DoorExitHandler);
  s.StatusRedraw = true;
  GetCommPortTable(s.PortBase, s.PortIrq);

  ReadControlFile(control_file);
  // The test user and the local logon are sessions at this keyboard.
  AttachSysopConsole(s.BbsType <= 1);

  s.ScreenRows = 25;
  ClearWholeScreen();
  LocalConsole().screen().SetWindow(1, 1, platform::kScreenColumns, s.ScreenRows - 1);
  LocalSetForeground(7);
  LocalSetBackground(0);
  s.NormalForeground = 7;
  s.NormalBackground = 0;

  s.StartTime = ReadClock();
  s.ActivityTime = ReadClock();

  ReadDropFile();
  AttachSysopConsole(s.LocalMode);
  SetCommPortTable(s.PortBase, s.PortIrq);

  if (!s.LocalMode) {
    OpenCommPort(driver_id);
    if (!s.CommReady) CommNotReady();
  }

  if (s.LocalRip && s.LocalMode) s.GraphicsMode = 5;
  if (s.GraphicsMode != 5 && DetectRip()) s.GraphicsMode = 5;

  s.RemoteForeground = s.NormalForeground;
  s.RemoteBackground = s.NormalBackground;
  if (s.GraphicsMode == 3) {
    DoorSetForeground(s.StatusForeground);
    DoorSetBackground(s.StatusBackground);
  }
  s.TimeAdjust = 0;
  // ReadDropFile has upper-cased the names already; a session set up by any
  // other road still meets the invariant.
  for (std::string* name : {&s.UserFirstName, &s.UserLastName})
    for (char& c : *name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (!s.NetworkTimeSlice && s.MultitaskerType == 5) s.MultitaskerType = 6;

  ReportEnvironment(driver_id);
}

void DoorExitHandler() {
  DoorSession& s = Session();
  if (!s.LocalMode) {
    CommShutdown();
    s.PortOpen = false;
  }
  ShowCursor();
  platform::SetExitHandler(s.PreviousExitHandler);
}

}  // namespace kiv::door
