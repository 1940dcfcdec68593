#include "doorkit/command_line.h"

#include <cerrno>
#include <charconv>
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
// (upper case unless the switch keeps the case it was given in).
struct SwitchEntry {
  char letter;
  void (*apply)(std::string_view value, BbsTypeOverride& pending);
  bool keeps_case = false;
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

void SetNode(std::string_view value, BbsTypeOverride&) {
  WritableConfig().Node = static_cast<uint8_t>(NumberValue(value));
}

void DropPath(std::string_view value, BbsTypeOverride&) {
  std::string path(value);
  if (path.empty() || path.back() != '\\') path += '\\';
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

// Any other letter is ignored.
constexpr SwitchEntry kSwitches[] = {
    {'B', LockBaud},         {'C', SetComPort},    {'D', CallerDescriptor},
    {'F', TestUser},         {'H', TestUser},      {'L', LocalLogonSwitch},
    {'M', ControlSuffix},    {'N', SetNode},       {'P', DropPath},
    {'R', LocalRip},         {'S', ConnectBackAddress, true},
    {'U', Utf8Caller},       {'V', ScreenOff},     {'W', NetworkSlice},
};

}  // namespace

void SetCommandLine(std::vector<std::string> parameters) { Parameters() = std::move(parameters); }

const std::vector<std::string>& CommandLineParameters() { return Parameters(); }

BbsTypeOverride ApplyCommandLineSwitches() {
  BbsTypeOverride pending;
  for (const std::string& parameter : Parameters()) {
    std::string text = UpperCase(parameter);
    if (text.size() < 2 || text[0] != '/') continue;
    for (const SwitchEntry& entry : kSwitches) {
      if (entry.letter != text[1]) continue;
      const std::string& given = entry.keeps_case ? parameter : text;
      entry.apply(std::string_view(given).substr(2), pending);
    }
  }
  return pending;
}

}  // namespace kiv::door
