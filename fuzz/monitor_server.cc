// The door's monitor server through all its stages, with up to three
// clients on its socket: each connects, greets (or not), asks for the
// status, attaches a window, types keys, sends what it likes and may hang
// up, while the door's screen changes. The input is cut into turns at
// kTurnMark; a turn's first byte says who acts (bits 0-1: client 0..2 sends
// the rest of the turn, bit 7 then hangs it up; 3: the door shows a row,
// moves its cursor or rings the bell, from the turn's bytes; bit 2: first
// 2.5 s pass, past a silent client's deadline), and the server is serviced
// after each. The server takes two clients at once, so that a third one
// meets the rule that makes room. Whatever the clients send, the server's answers
// decode as whole messages, and the keys it hands the door come from
// windows only: never more than the windows' Keys messages held.
#include "platform/monitor_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_support.h"
#include "platform/clock.h"
#include "platform/local_socket.h"
#include "platform/monitor_protocol.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::signal(SIGPIPE, SIG_IGN);
  return 0;
}

namespace {

using namespace kiv;
using platform::MonitorDecoder;
using platform::MonitorMessage;

constexpr std::string_view kTurnMark = "~TURN~";
constexpr int kNode = 3;
constexpr size_t kClients = 2;
constexpr int64_t kPastHelloDeadlineMs = 2500;

platform::MonitorStatus SessionStatus() {
  return {kNode, 1800, 12, "JOE CALLER", platform::MonitorActivity()};
}

// One client: its socket, what it sent as the server would read it (to know
// how many keys it typed as a window), and the server's answers.
struct Client {
  std::optional<platform::LocalSocket> socket;
  MonitorDecoder sent;
  bool greeted_as_window = false;
  bool hello_seen = false;
  size_t window_keys = 0;
  MonitorDecoder answers;

  void Send(const std::string& path, std::string_view bytes, bool hang_up) {
    if (!socket) {
      socket.emplace();
      if (!socket->Connect(path)) std::abort();
    }
    if (socket->fd() < 0) return;
    const auto* start = reinterpret_cast<const uint8_t*>(bytes.data());
    if (send(socket->fd(), start, bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
      Count(std::span(start, bytes.size()));
    }
    if (hang_up) socket->Close();
  }
  // What the server will read of the whole send (a short send is counted
  // whole: the count is an upper bound).
  void Count(std::span<const uint8_t> bytes) {
    sent.Feed(bytes);
    while (auto message = sent.Next()) {
      if (const auto* hello = std::get_if<platform::MonitorHello>(&*message)) {
        if (!hello_seen) greeted_as_window = hello->purpose == platform::MonitorPurpose::kWindow;
        hello_seen = true;
      } else if (const auto* keys = std::get_if<platform::MonitorKeys>(&*message)) {
        if (greeted_as_window) window_keys += keys->keys.size();
      }
    }
  }
  void Read() {
    if (!socket || socket->fd() < 0) return;
    std::array<uint8_t, 16384> buffer;
    for (ssize_t n; (n = recv(socket->fd(), buffer.data(), buffer.size(), MSG_DONTWAIT)) > 0;) {
      answers.Feed(std::span(buffer.data(), static_cast<size_t>(n)));
    }
    while (answers.Next()) {
    }
    if (answers.failed()) std::abort();
  }
};

// The door's screen changing: a row of cells from the bytes, the cursor, or the bell.
void DoorShows(platform::MonitorServer& server, std::string_view bytes) {
  const uint8_t what = fuzz::TakeByte(bytes);
  if (what % 3 == 0) {
    std::array<platform::Cell, platform::kScreenColumns> cells{};
    for (size_t i = 0; i < cells.size() && 2 * i + 1 < bytes.size(); ++i) {
      cells[i] = {static_cast<uint8_t>(bytes[2 * i]), static_cast<uint8_t>(bytes[2 * i + 1])};
    }
    server.ShowRow(what / 3 % platform::kScreenRows + 1, cells);
  } else if (what % 3 == 1) {
    server.ShowCursor({static_cast<uint8_t>(what / 3 % platform::kScreenColumns + 1),
                       static_cast<uint8_t>(bytes.size() % platform::kScreenRows + 1),
                       (what & 0x80) != 0});
  } else {
    server.RingBell();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return -1;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  testing::TempDir dir;
  platform::TestClock clock;
  platform::MonitorOpenResult result;
  std::unique_ptr<platform::MonitorServer> server =
      platform::MonitorServer::Open(dir / "run", kNode, SessionStatus, clock, result, kClients);
  if (!server) std::abort();

  std::array<Client, 3> clients;
  size_t keys_typed = 0;
  for (bool last = false; !last;) {
    const size_t at = input.find(kTurnMark);
    last = at == std::string_view::npos;
    std::string_view turn = input.substr(0, at);
    input.remove_prefix(last ? input.size() : at + kTurnMark.size());
    const uint8_t who = fuzz::TakeByte(turn);
    if ((who & 4) != 0) clock.Advance(kPastHelloDeadlineMs);
    if ((who & 3) == 3) {
      DoorShows(*server, turn);
    } else {
      clients[who & 3].Send(server->path(), turn, (who & 0x80) != 0);
    }
    std::string keys;
    server->Service(keys);
    keys_typed += keys.size();
    for (Client& client : clients) client.Read();
  }
  server->End("session ended");
  size_t window_keys = 0;
  for (Client& client : clients) {
    client.Read();
    window_keys += client.window_keys;
  }
  if (keys_typed > window_keys) std::abort();
  return 0;
}
