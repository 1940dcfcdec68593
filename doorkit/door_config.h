// DoorConfig: what start-up decides about the session, from the command line,
// the control file and the drop file (or the local logon that stands in for
// one). DoorInit and the readers it calls write it through WritableConfig();
// once DoorInit returns, everyone reads it through Config() and nothing
// changes it. What changes while the caller is on lives in DoorState.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "doorkit/bbs_type.h"
#include "doorkit/comm.h"
#include "doorkit/graphics_mode.h"

namespace kiv::door {

enum class TelnetMode : uint8_t { kAuto, kOn, kOff };

constexpr int32_t kMaxNode = 65535;

struct DoorConfig {
  // The caller.
  std::string UserFirstName;  // upper case once DoorInit returns
  std::string UserLastName;
  int16_t TimeLeft = 0;  // minutes the BBS gave, at most MaxTime
  door::GraphicsMode GraphicsMode = door::GraphicsMode::kUnknown;  // after the RIP query
  // The rows of the caller's screen as the drop file gives them (DOOR.SYS,
  // CHAIN.TXT), unchecked; 0 when it gives none. CallerRows() judges it.
  int32_t ScreenLength = 0;
  bool LocalMode = false;  // the caller is at the local keyboard, no line

  // The door and where its settings come from.
  std::string ProgramName = "Gravenholt";  // at most 60 characters
  door::BbsType BbsType = door::BbsType::kLocal;
  std::string DropFilePath;
  std::string ControlFileSuffix;  // at most 2 characters
  // 1..kMaxNode; the monitor's socket is run/node<Node>.sock.
  uint16_t Node = 1;
  // /N gave Node: a node line of the drop file does not replace it.
  bool NodeFromCommandLine = false;
  uint16_t MaxTime = 999;

  // The line.
  CommMethod Comm = CommMethod::kInternal;  // FOSSIL, XFOSSIL or DIGI in the control file
  uint8_t ComPort = 0;
  int32_t Baud = 0;
  int32_t LockedBaud = 0;
  // Serial device paths of COM1..COM4 (indexed 1..4) from COMDEVn; empty:
  // COM n is /dev/ttyS(n-1).
  std::array<std::string, 5> ComDevice;
  // FOSSIL and XFOSSIL: the descriptor the caller is on (/D, or line 2 of
  // DOOR32.SYS when that descriptor is open); -1: standard input/output.
  // The door never closes it.
  int CallerFd = -1;
  // DOOR32.SYS comm type 2 named CallerFd: the caller's raw telnet socket,
  // which the door itself must speak telnet on (what TelnetMode::kAuto
  // follows). False for /D, a serial handle and standard input/output.
  bool Door32Socket = false;
  // DOOR32.SYS comm type 1 named CallerFd: the caller's serial handle. The
  // line is taken only when it is what the drop file says (a terminal for
  // type 1, a connected stream socket for type 2; either for /D).
  bool Door32Serial = false;
  // /S: the TCP address ("host:port") the door connects to at start-up and
  // uses as the caller's line; empty: none.
  std::string ConnectBack;
  // TELNET or RAW in the control file; kAuto: telnet when Door32Socket,
  // raw everywhere else.
  TelnetMode Telnet = TelnetMode::kAuto;
  // UTF8 in the control file or /U: the caller's terminal speaks UTF-8.
  bool Utf8 = false;
  // QUOTA OFF in the control file: uploads are bounded neither by the
  // caller's allowance (MaxUserSize) nor by the disk's reserve.
  bool UploadQuota = true;
  // ESCCTL in the control file: the caller's link drops raw control bytes,
  // so transfers escape every one, and ask the caller's program to.
  bool EscapeControls = false;

  // The monitor socket kivmon attaches to (MONITOR ON/OFF, MONITORDIR
  // <path>); an empty MonitorDir is the door directory's run/.
  bool MonitorOn = true;
  std::string MonitorDir;

  // SANDBOX OFF in the control file: the session is not confined once
  // start-up is done (ConfineSession).
  bool SandboxOn = true;

  // The local screen and the status line.
  bool DorinfoGraphicsShift = false;
  uint8_t StatusForeground = 7;
  uint8_t StatusBackground = 1;
  bool StatusLineOn = true;
  bool LocalColor = true;
  bool LocalScreenOff = false;
  bool NetworkTimeSlice = false;
  bool LocalRip = false;
  uint8_t NormalForeground = 7, NormalBackground = 0;
};

// The configuration, for reading.
const DoorConfig& Config();
// The same record for start-up to fill in: DoorInit, the command line, the
// control file, the drop-file readers and the local logons (and the program
// name the shell gives before DoorInit). Tests' fixtures use it to set up a
// session.
DoorConfig& WritableConfig();

}  // namespace kiv::door
