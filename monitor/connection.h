// kivmon's end of one session's monitor socket: the greeting both ways, then
// the door's messages as they come and the sysop's keys going back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/local_socket.h"
#include "platform/monitor_protocol.h"

namespace kiv::monitor {

// How long a door has to answer the greeting.
constexpr int kAnswerWaitMs = 5000;

enum class Reading {
  kMessages,  // something came; Take() hands it out
  kClosed,    // the door closed the connection
  kGarbage,   // the door sent what this kivmon cannot read
  kTimeout,
  kFailed,      // errno says why
  kTurnedAway,  // the door said Bye instead of Hello: TurnedAwayText() says why
};

class Connection {
 public:
  // Connects to the socket at path, makes sure that the server there runs
  // as this user or root, and greets it; false with errno. A server of
  // another user is refused (refused(), errno EPERM) and sent nothing,
  // since whoever could put a socket in the folder could pose as a node
  // and be sent the sysop's keys.
  bool Open(const std::string& path, platform::MonitorPurpose purpose);
  bool refused() const { return refused_; }
  // "kivmon: refused <path>: its server runs as nobody (uid 65534), not as
  // root or ...", once refused().
  std::string RefusalText() const;
  // Waits for the door's greeting: the version it speaks, or nothing with why.
  std::optional<int> AwaitHello(Reading& why);
  // "kivmon: node N: <the door's reason>", after AwaitHello's kTurnedAway.
  std::string TurnedAwayText(int node) const;

  // One read of what the door sent, waiting up to timeout_ms (-1: no limit)
  // for it.
  Reading Read(int timeout_ms);
  std::optional<platform::MonitorMessage> Take() { return decoder_.Next(); }

  // The sysop's keys as DOS key codes (the codec makes as many messages as
  // they need).
  bool SendKeys(std::string_view keys);

  int fd() const { return socket_.fd(); }

 private:
  platform::LocalSocket socket_;
  platform::MonitorDecoder decoder_;
  std::string path_;
  bool refused_ = false;
  uint32_t server_user_ = 0;
  std::string bye_reason_;
};

// A failed Open whose errno says the door was there but closed the
// connection at once (as it does for another user) counts as kClosed.
bool ClosedAtOnce(int error);

// The text that tells the sysop what a failed reading means for node.
std::string ReadingText(int node, Reading reading);

// "kivmon: node N speaks monitor protocol version X, this kivmon speaks 1".
std::string VersionText(int node, int version);

}  // namespace kiv::monitor
