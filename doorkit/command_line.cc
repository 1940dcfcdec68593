#include "doorkit/command_line.h"

#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

#include "doorkit/comm.h"
#include "doorkit/door_session.h"
#include "doorkit/number_text.h"
#include "platform/ascii_case.h"

namespace kiv::door {

using platform::UpperCase;

namespace {

std::vector<std::string>& Parameters() {
  static std::vector<std::string> parameters;
  return parameters;
}

// One switch: the letter after the slash and the text after the letter
// (upper case unless the switch keeps the case it was given in), and why a
// value is unusable, checked before the door starts.
struct SwitchEntry {
  char letter;
  void (*apply)(std::string_view value, BbsTypeOverride& pending);
  bool keeps_case = false;
  std::optional<std::string> (*fault)(std::string_view value) = nullptr;
};

// The host a connect-back address without one goes to: the BBS runs on the
// same machine.
constexpr std::string_view kDefaultConnectHost = "127.0.0.1";

void LockBaud(std::string_view value, BbsTypeOverride&) {
  WritableConfig().LockedBaud = NumberValue(value);
}

void SetComPort(std::string_view value, BbsTypeOverride&) {
  WritableConfig().ComPort = static_cast<uint8_t>(NumberValue(value));
}

void TestUser(std::string_view, BbsTypeOverride& pending) { pending = BbsType::kTestUser; }

void LocalLogonSwitch(std::string_view, BbsTypeOverride& pending) { pending = BbsType::kLocal; }

void ControlSuffix(std::string_view value, BbsTypeOverride&) {
  WritableConfig().ControlFileSuffix = std::string(value.substr(0, 2));
}

// Node numbers run from 1 to kMaxNode; the monitor's socket is named after it.
std::optional<std::string> NodeFault(std::string_view value) {
  const int32_t node = NumberValue(value);
  if (node >= 1 && node <= kMaxNode) return std::nullopt;
  return "the node must be a number from 1 to " + std::to_string(kMaxNode);
}

void SetNode(std::string_view value, BbsTypeOverride&) {
  DoorConfig& config = WritableConfig();
  config.Node = static_cast<uint16_t>(NumberValue(value));
  config.NodeFromCommandLine = true;
}

void DropPath(std::string_view value, BbsTypeOverride&) {
  std::string path(value);
  if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '\\';
  WritableConfig().DropFilePath = path;
}

// A value that names no descriptor would put the session on standard
// input/output, where the caller is not: the door refuses to start instead.
void CallerDescriptor(std::string_view value, BbsTypeOverride&) {
  int fd = -1;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), fd);
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || fd < 0)
    LineStartFailure("Invalid switch /D" + std::string(value) +
                         ": the caller's descriptor must be a number, 0 or more",
                     EBADF);
  WritableConfig().CallerFd = fd;
}

// "/S<port>" or "/S<host>:<port>"; the host keeps its case (a name).
void ConnectBackAddress(std::string_view value, BbsTypeOverride&) {
  std::string address(value);
  if (address.find(':') == std::string::npos)
    address = std::string(kDefaultConnectHost) + ":" + address;
  WritableConfig().ConnectBack = address;
}

void LocalRip(std::string_view, BbsTypeOverride&) { WritableConfig().LocalRip = true; }
void ScreenOff(std::string_view, BbsTypeOverride&) { WritableConfig().LocalScreenOff = true; }
void NetworkSlice(std::string_view, BbsTypeOverride&) { WritableConfig().NetworkTimeSlice = true; }
void Utf8Caller(std::string_view, BbsTypeOverride&) { WritableConfig().Utf8 = true; }

// Any other letter is no switch of the door's (CommandLineFault).
constexpr SwitchEntry kSwitches[] = {
    {'B', LockBaud},         {'C', SetComPort},    {'D', CallerDescriptor},
    {'F', TestUser},         {'H', TestUser},      {'L', LocalLogonSwitch},
    {'M', ControlSuffix},    {'N', SetNode, false, NodeFault},
    {'P', DropPath, true},   {'R', LocalRip},      {'S', ConnectBackAddress, true},
    {'U', Utf8Caller},       {'V', ScreenOff},     {'W', NetworkSlice},
};

// A parameter that begins with "/" is a switch; "-" begins the switches of
// the programs of today, which the door knows only as --help and --version.
bool LooksLikeASwitch(std::string_view parameter) {
  return !parameter.empty() && (parameter[0] == '/' || parameter[0] == '-');
}

const SwitchEntry* EntryOf(std::string_view upper_parameter) {
  if (upper_parameter.size() < 2 || upper_parameter[0] != '/') return nullptr;
  for (const SwitchEntry& entry : kSwitches) {
    if (entry.letter == upper_parameter[1]) return &entry;
  }
  return nullptr;
}

}  // namespace

void SetCommandLine(std::vector<std::string> parameters) { Parameters() = std::move(parameters); }

const std::vector<std::string>& CommandLineParameters() { return Parameters(); }

std::optional<std::string> CommandLineFault() {
  for (const std::string& parameter : Parameters()) {
    const std::string text = UpperCase(parameter);
    const SwitchEntry* entry = EntryOf(text);
    if (!entry) {
      if (LooksLikeASwitch(parameter)) return "unknown switch " + parameter;
      continue;
    }
    if (!entry->fault) continue;
    const std::string& given = entry->keeps_case ? parameter : text;
    if (std::optional<std::string> fault = entry->fault(std::string_view(given).substr(2)))
      return parameter + ": " + *fault;
  }
  return std::nullopt;
}

BbsTypeOverride ApplyCommandLineSwitches() {
  BbsTypeOverride pending;
  for (const std::string& parameter : Parameters()) {
    const std::string text = UpperCase(parameter);
    const SwitchEntry* entry = EntryOf(text);
    if (!entry) continue;
    const std::string& given = entry->keeps_case ? parameter : text;
    entry->apply(std::string_view(given).substr(2), pending);
  }
  return pending;
}

}  // namespace kiv::door
