// DoorSession: the door kit's one process-wide record of the running session
// (who the caller is, how they are connected, their time, the run-time state
// of the local screen, keyboard and status line), and the services the kit
// works through. Every part of the kit and the shell reads the record
// directly. Tests substitute the services (a headless console, a test clock)
// and start from a fresh record with ResetDoorSession().
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "doorkit/bbs_type.h"
#include "doorkit/comm.h"
#include "doorkit/graphics_mode.h"
#include "platform/program_end.h"

namespace kiv::platform {
class Clock;
class Console;
}  // namespace kiv::platform

namespace kiv::door {

struct ClockReading {
  uint16_t hour = 0, minute = 0, second = 0;
};

struct DoorSession {
  // Identity and configuration.
  std::string UserFirstName;             // upper case once DoorInit returns
  std::string UserLastName;
  std::string ProgramName = "Gravenholt";  // at most 60 characters
  door::BbsType BbsType = door::BbsType::kLocal;
  std::string DropFilePath;
  uint8_t ComPort = 0;
  int32_t Baud = 0;
  int32_t LockedBaud = 0;
  // Serial device paths of COM1..COM4 (indexed 1..4) from COMDEVn; empty:
  // COM n is /dev/ttyS(n-1).
  std::array<std::string, 5> ComDevice;
  CommMethod Comm = CommMethod::kInternal;  // FOSSIL, XFOSSIL or DIGI in the control file
  uint8_t Node = 1;
  int16_t TimeLeft = 0;  // minutes
  uint16_t MaxTime = 999;
  door::GraphicsMode GraphicsMode = door::GraphicsMode::kUnknown;
  bool LocalMode = false;
  bool DorinfoGraphicsShift = false;
  uint8_t StatusForeground = 7;
  uint8_t StatusBackground = 1;
  bool StatusLineOn = true;
  bool LocalColor = true;
  bool LocalScreenOff = false;
  bool NetworkTimeSlice = false;
  bool LocalRip = false;
  std::string ControlFileSuffix;  // at most 2 characters

  // Run-time state.
  // The time limit and the inactivity time-out count the clock's monotonic
  // milliseconds, which a change of the wall clock (summer time, the sysop
  // setting the time) leaves alone.
  int64_t StartMs = 0;             // the session's start
  int64_t ActivityMs = 0;          // the last key from either side
  ClockReading ActivityTimeOfDay;  // the same moment on the wall clock (F6 shows it)
  bool InactivityWarned = false;   // the 3-minute warning was shown since the last key
  int16_t TimeAdjust = 0;          // minutes the sysop gave (F7) or took (F8)
  bool StatusRedraw = true;
  uint16_t StatusLastSecond = 999;
  bool HelpLineShown = false;
  bool InChat = false;
  uint8_t NormalForeground = 7, NormalBackground = 0;
  uint8_t RemoteForeground = 7, RemoteBackground = 0;
  uint16_t LocalForeground = 7, LocalBackground = 0;
  bool LastKeyRemote = false;
  bool RemoteCrSeen = false;  // the caller's last character was a CR
  std::string StackedInput;
  int16_t IdlePollCount = 0;
  bool PortOpen = false;
  bool CommReady = false;
  platform::ExitHandler PreviousExitHandler = nullptr;
};

// The one session record.
DoorSession& Session();

// The services under the session. By default the real clock and a headless
// console (DoorInit attaches the sysop's terminal).
platform::Console& LocalConsole();
platform::Clock& SessionClock();
void UseConsole(platform::Console* console);  // nullptr: back to the default
void UseClock(platform::Clock* clock);
// A test has put its own console in place.
bool ConsoleSubstituted();

// The session record and the comm layer as at program start (tests).
void ResetDoorSession();

// The clock's time of day, whole seconds.
ClockReading ReadClock();
// The clock's monotonic count of milliseconds.
int64_t ReadMilliseconds();

// Ends the program: an orderly stop with exit code 0, or a run-time error
// whose exit code is errno. Both unwind to main, where the exit handlers run.
[[noreturn]] void StopProgram();
[[noreturn]] void RuntimeError(int err);

}  // namespace kiv::door
