#include "monitor/connection.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/local_user.h"

namespace kiv::monitor {

namespace {

using platform::MonitorMessage;

bool Send(platform::LocalSocket& socket, const MonitorMessage& message) {
  const std::vector<uint8_t> frame = platform::EncodeMonitorMessage(message);
  return socket.Send(frame);
}

}  // namespace

bool Connection::Open(const std::string& path, platform::MonitorPurpose purpose) {
  path_ = path;
  if (!socket_.Connect(path)) return false;
  const std::optional<uint32_t> server = socket_.PeerUser();
  if (!server) {
    const int error = errno;
    socket_.Close();
    errno = error;
    return false;
  }
  if (!platform::TrustedUser(*server)) {
    refused_ = true;
    server_user_ = *server;
    socket_.Close();
    errno = EPERM;
    return false;
  }
  return Send(socket_, platform::MonitorHello{platform::kMonitorVersion, purpose});
}

std::string Connection::RefusalText() const {
  const uint32_t me = platform::ThisUser();
  return "kivmon: refused " + path_ + ": its server runs as " + platform::UserText(server_user_) +
         ", not as " + (me == 0 ? std::string("root") : platform::UserText(me) + " or root");
}

std::optional<int> Connection::AwaitHello(Reading& why) {
  for (;;) {
    if (auto message = Take()) {
      if (const auto* hello = std::get_if<platform::MonitorHello>(&*message)) return hello->version;
      // A door that serves all the clients it can says so and closes.
      if (const auto* bye = std::get_if<platform::MonitorBye>(&*message)) {
        bye_reason_ = bye->reason;
        why = Reading::kTurnedAway;
        return std::nullopt;
      }
      why = Reading::kGarbage;  // anything else before the greeting is out of order
      return std::nullopt;
    }
    why = Read(kAnswerWaitMs);
    if (why != Reading::kMessages) return std::nullopt;
  }
}

std::string Connection::TurnedAwayText(int node) const {
  return "kivmon: node " + std::to_string(node) + ": " + bye_reason_;
}

Reading Connection::Read(int timeout_ms) {
  const std::array<int, 1> fds = {socket_.fd()};
  std::array<bool, 1> ready{};
  if (!platform::WaitReadable(fds, timeout_ms, ready)) return Reading::kFailed;
  if (!ready[0]) return Reading::kTimeout;
  std::array<uint8_t, 16384> buffer;
  const long got = platform::ReadSome(socket_.fd(), buffer.data(), buffer.size());
  if (got < 0) return errno == ECONNRESET ? Reading::kClosed : Reading::kFailed;
  if (got == 0) return Reading::kClosed;
  decoder_.Feed(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(got)));
  return decoder_.failed() ? Reading::kGarbage : Reading::kMessages;
}

bool Connection::SendKeys(std::string_view keys) {
  return Send(socket_, platform::MonitorKeys{std::string(keys)});
}

bool ClosedAtOnce(int error) { return error == EPIPE || error == ECONNRESET; }

std::string ReadingText(int node, Reading reading) {
  const std::string who = "kivmon: node " + std::to_string(node);
  switch (reading) {
    case Reading::kClosed: return who + " closed the connection";
    case Reading::kGarbage: return who + " sent what this kivmon cannot read";
    case Reading::kTimeout: return who + " does not answer";
    case Reading::kFailed: return who + ": " + std::strerror(errno);
    case Reading::kTurnedAway:
      return who + " turned kivmon away";
    case Reading::kMessages: break;
  }
  return who;
}

std::string VersionText(int node, int version) {
  return "kivmon: node " + std::to_string(node) + " speaks monitor protocol version " +
         std::to_string(version) + ", this kivmon speaks " +
         std::to_string(platform::kMonitorVersion);
}

}  // namespace kiv::monitor
