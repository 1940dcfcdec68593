// kivz: the door's Zmodem engine on standard input/output, so that it can be
// run against another Zmodem program (lrzsz's sz and rz, zmodem.js) in tests
// and benchmarks, the way a caller's terminal program meets the door.
//
//   kivz send FILE...     send each FILE in one session (a batch)
//   kivz receive DIR      receive files into DIR
//   kivz --telnet ...     the same with the line's telnet layer on, as a
//                         door on a telnet socket it owns
//   kivz --escape ...     every control byte escaped both ways, as the door
//                         with ESCCTL in its control file
//   kivz --no-sandbox ... not confined (the door's SANDBOX OFF)
//
// Once the line is set up kivz confines itself as the door does: it reads
// only within the folders of the FILEs it sends, or reads and writes only
// within DIR.
//
// The exit code is 0 only when every file went across (a file the receiver
// already holds and declines counts as delivered), 1 otherwise: a send that
// never started or broke off, a batch broken off or with a file that could
// not be taken.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/line.h"
#include "platform/program_end.h"
#include "platform/program_info.h"
#include "platform/sandbox.h"
#include "zmodem/receiver.h"
#include "zmodem/sender.h"
#include "zmodem/transfer_driver.h"
#include "zmodem/transfer_services.h"
#ifdef KIV_SANDBOX_PROBE
#include "sandbox_probe.h"
#endif

namespace {

constexpr int kPort = 1;
constexpr int32_t kSpeed = 115200;

// The caller's program may still be writing its last bytes ("OO"); leaving
// first would cut it off with a broken pipe. So wait for it to hang up, but
// no longer than the line stays quiet for the settle time (it has nothing
// more to say) and never more than half a second.
void WaitForHangUp(kiv::platform::Line& line) {
  constexpr int kWaitLimitMs = 500;
  kiv::platform::Clock& clock = kiv::platform::RealClock();
  const int64_t start = clock.Milliseconds();
  int64_t heard = start;
  for (;;) {
    line.Refresh();
    bool got = false;
    while (line.ReadByte() >= 0) got = true;
    if (!line.Carrier()) return;
    const int64_t now = clock.Milliseconds();
    if (got) heard = now;
    const int64_t left = std::min(kWaitLimitMs - (now - start), kiv::zmodem::kSettleMs - (now - heard));
    if (left <= 0) return;
    line.WaitReady(static_cast<int>(left), true, false);
  }
}

constexpr char kHelp[] =
    "usage: kivz [OPTION...] send FILE... | kivz [OPTION...] receive DIR\n"
    "Sends the FILEs or receives files into DIR by Zmodem on standard input/output;\n"
    "--telnet speaks telnet on that line, --escape escapes every control byte\n"
    "and asks the peer to (a link that drops them), --no-sandbox leaves kivz\n"
    "unconfined. Exit code 0 when every file went across, 1 otherwise.\n"
    "See kivz(1).\n";

int Usage() {
  std::fputs(kHelp, stderr);
  return 2;
}

// The files in one session, each after the one before: one that cannot be
// sent (missing, too large) is passed over, one that breaks off ends the
// session. True when the receiver has every file.
bool SendFiles(const std::vector<std::string>& files) {
  bool all = true;
  for (size_t i = 0; i < files.size(); ++i) {
    const bool last = i + 1 == files.size();
    const auto result = kiv::zmodem::ZmodemSendFile(files[i], last, kPort, kSpeed);
    if (result == kiv::zmodem::SendResult::kFailed) return false;
    all = all && kiv::zmodem::Delivered(result);
  }
  return all;
}

// The folder a FILE is in: the engine finds the file's name there in any
// case, as the door's DOS view does.
std::string FolderOf(const std::string& file) {
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

// Reading within the folders of the FILEs to send, or reading and writing
// within DIR, is all that is left. Said on standard error only when the
// kernel confines less.
void ConfineTransfer(bool sending, const std::vector<std::string>& targets) {
  kiv::platform::LandlockRules rules;
  if (sending) {
    for (const std::string& file : targets) rules.readable_trees.push_back(FolderOf(file));
  } else {
    rules.writable_trees = targets;
  }
  const kiv::platform::SandboxReport report = kiv::platform::ConfineProcess(std::move(rules));
  if (!report.Complete()) std::fprintf(stderr, "kivz: %s\n", report.Text().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (kiv::platform::AnswerInfoRequest(std::vector<std::string>(argv + 1, argv + argc), "kivz",
                                       kHelp))
    return 0;
  bool telnet = false;
  bool escape = false;
  bool sandbox = true;
  int arg = 1;
  for (; arg < argc && argv[arg][0] == '-'; ++arg) {
    if (std::strcmp(argv[arg], "--telnet") == 0) {
      telnet = true;
    } else if (std::strcmp(argv[arg], "--escape") == 0) {
      escape = true;
    } else if (std::strcmp(argv[arg], "--no-sandbox") == 0) {
      sandbox = false;
    } else {
      return Usage();
    }
  }
  if (argc - arg < 2) return Usage();
  const std::string mode = argv[arg];
  const std::vector<std::string> targets(argv + arg + 1, argv + argc);
  if (mode != "send" && (mode != "receive" || targets.size() != 1)) return Usage();

  kiv::platform::InstallSignalHandlers();
  kiv::platform::Console console;  // headless: the status window is kept in memory
  kiv::zmodem::UseTransferServices(&console, &kiv::platform::RealClock());
  kiv::zmodem::TransferEscapeControls(escape);
  kiv::platform::Line& line = kiv::platform::InheritedLine();
  if (telnet) line.UseTelnet();
  kiv::platform::ServePort(kPort, &line);
  if (sandbox) ConfineTransfer(mode == "send", targets);
#ifdef KIV_SANDBOX_PROBE
  for (const std::string& tried : kiv::probe::RunSandboxProbe()) {
    std::fprintf(stderr, "%s\n", tried.c_str());
  }
#endif

  bool ok = mode == "send" ? SendFiles(targets)
                           : kiv::zmodem::ZmodemReceiveFiles(targets.front(), kPort, kSpeed);
  line.Flush();
  WaitForHangUp(line);
  kiv::platform::RestoreLines();
  // The status window's last message says how the transfer ended.
  for (int row = 1; row <= kiv::platform::kScreenRows; ++row) {
    std::string text = console.screen().RowText(row);
    if (text.find_first_not_of(' ') != std::string::npos) std::fprintf(stderr, "%s\n", text.c_str());
  }
  return ok ? 0 : 1;
}
