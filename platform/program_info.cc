#include "platform/program_info.h"

#include <cstdio>

namespace kiv::platform {

std::string_view PackageVersion() { return KIV_VERSION; }

bool AnswerInfoRequest(const std::vector<std::string>& args, std::string_view program,
                       std::string_view usage) {
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h" || arg == "/?") {
      std::fwrite(usage.data(), 1, usage.size(), stdout);
      return true;
    }
    if (arg == "--version") {
      std::printf("%.*s %.*s\n", static_cast<int>(program.size()), program.data(),
                  static_cast<int>(PackageVersion().size()), PackageVersion().data());
      return true;
    }
  }
  return false;
}

}  // namespace kiv::platform
