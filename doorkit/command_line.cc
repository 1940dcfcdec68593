#include "doorkit/command_line.h"

#include <string_view>
#include <utility>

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

// One switch: the letter after the slash and the text after the letter.
struct SwitchEntry {
  char letter;
  void (*apply)(std::string_view value, BbsTypeOverride& pending);
};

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

void LocalRip(std::string_view, BbsTypeOverride&) { WritableConfig().LocalRip = true; }
void ScreenOff(std::string_view, BbsTypeOverride&) { WritableConfig().LocalScreenOff = true; }
void NetworkSlice(std::string_view, BbsTypeOverride&) { WritableConfig().NetworkTimeSlice = true; }
void Utf8Caller(std::string_view, BbsTypeOverride&) { WritableConfig().Utf8 = true; }

// Any other letter is ignored.
constexpr SwitchEntry kSwitches[] = {
    {'B', LockBaud},         {'C', SetComPort},    {'F', TestUser},     {'H', TestUser},
    {'L', LocalLogonSwitch}, {'M', ControlSuffix}, {'N', SetNode},      {'P', DropPath},
    {'R', LocalRip},         {'U', Utf8Caller},    {'V', ScreenOff},    {'W', NetworkSlice},
};

}  // namespace

void SetCommandLine(std::vector<std::string> parameters) { Parameters() = std::move(parameters); }

const std::vector<std::string>& CommandLineParameters() { return Parameters(); }

BbsTypeOverride ApplyCommandLineSwitches() {
  BbsTypeOverride pending;
  for (const std::string& parameter : Parameters()) {
    std::string text = UpperCase(parameter);
    if (text.size() < 2 || text[0] != '/') continue;
    std::string_view value = std::string_view(text).substr(2);
    for (const SwitchEntry& entry : kSwitches) {
      if (entry.letter == text[1]) entry.apply(value, pending);
    }
  }
  return pending;
}

}  // namespace kiv::door
