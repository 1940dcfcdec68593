// The door's end of the monitor: a Unix-domain socket of the node's own,
// <dir>/node<N>.sock, on which kivmon windows watch the local screen and type
// on the local keyboard, and status queries ask who is on. Only the door's
// own user (or root) gets in. The server never blocks the door: every socket
// is non-blocking, each client's output waits in a buffer of its own, and a
// client that falls too far behind is dropped. Nor can clients that never
// greet lock the sysop out: one that has not said Hello in time is dropped,
// and while it waits, its slot goes to a newer connection when all are
// taken.
//
// The server keeps the screen as the windows were last sent it, so that a new
// window starts from exactly what the next Row messages change.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/monitor_protocol.h"

namespace kiv::platform {

enum class MonitorOpenResult {
  kListening,
  kInUse,         // another live session listens on the node's socket
  kUnsafeFolder,  // the folder is not the user's alone: PrivateFolderFault says why
  kFailed,        // errno says why
};

class Clock;

// How long a new client has to say Hello: a kivmon greets at once, and one
// that does not holds a slot that a sysop's query may need.
inline constexpr int kHelloWaitMs = 2000;

// The clients (windows and status queries) a node serves at once: as many as
// 32 MiB holds were each as far behind as the server lets one fall (some 450),
// and fewer when the process may not open that many more descriptors.
size_t MonitorClientBound();

class MonitorServer {
 public:
  // The session's Status as it is now (node, time left, name, activity, ...).
  using StatusSource = std::function<MonitorStatus()>;

  // Makes dir (mode 0700) when it is missing and listens on its
  // node<node>.sock (mode 0600). A folder that another user could write in
  // (or a link to one) is refused, since that user could put a socket of
  // its own in the node's place. A socket nobody listens on is left by a
  // session that died and is replaced; a live one is left alone (kInUse).
  // Clients' deadlines run on clock; at most max_clients are served at once.
  // Null unless kListening.
  static std::unique_ptr<MonitorServer> Open(const std::string& dir, int node, StatusSource status,
                                             Clock& clock, MonitorOpenResult& result,
                                             size_t max_clients = MonitorClientBound());
  // Closes every connection and removes the socket.
  ~MonitorServer();
  MonitorServer(const MonitorServer&) = delete;
  MonitorServer& operator=(const MonitorServer&) = delete;

  static std::string SocketPath(const std::string& dir, int node);
  const std::string& path() const { return path_; }

  // Readable when a client connects or sends, when a stalled client can take
  // more, and when the extra descriptor (the local keyboard's) is readable.
  int WakeFd() const { return epoll_fd_; }
  // Watches fd as well as the sockets; -1 watches none. Replaces the last one.
  void WatchExtra(int fd);

  // Accepts, reads and answers what the clients sent, pushes their pending
  // output on, drops clients that have not said Hello within kHelloWaitMs,
  // and appends the keys windows typed to `keys`. Returns whether the extra
  // descriptor may have input (true when none is watched).
  bool Service(std::string& keys);
  // Milliseconds until Service has a silent client to drop, 0 now; -1 when
  // no client awaits its Hello.
  int ServiceDueInMs() const;

  // Any window attached (status queries do not count).
  bool HasWindows() const;
  size_t client_count() const { return clients_.size(); }

  // The screen the windows see: each changes it for every window, and sends
  // nothing when it changes nothing.
  void ShowRow(int row, const std::array<Cell, kScreenColumns>& cells);
  void ShowCursor(const MonitorCursor& cursor);
  void RingBell();

  // The session ends: every window gets Bye(reason), what can go out goes
  // out now, and the server closes and removes its socket. Later calls do
  // nothing; the object stays usable and inert.
  void End(std::string_view reason);

 private:
  struct Client;
  MonitorServer() = default;
  // What the epoll set says is ready; everything when it cannot say.
  struct Ready {
    bool all = false;
    bool listener = false;
    bool extra = false;
    std::vector<int> clients;  // descriptors
    bool Client(int fd) const;
  };
  Ready Look() const;
  void Accept(std::string& keys);
  bool MakeRoom();
  void Refuse(int fd);
  void DropSilent();
  void Read(Client& client, std::string& keys);
  void Handle(Client& client, const MonitorMessage& message, std::string& keys);
  void Greet(Client& client, const MonitorHello& hello);
  void Send(Client& client, const MonitorMessage& message);
  void SendToWindows(const MonitorMessage& message);
  void Flush(Client& client);
  void Watch(Client& client);
  void RemoveClosed();

  std::string path_;
  StatusSource status_;
  Clock* clock_ = nullptr;
  size_t max_clients_ = 1;
  int listen_fd_ = -1;
  int epoll_fd_ = -1;
  int extra_fd_ = -1;
  // The socket's inode, so that the end removes only the socket this server made.
  unsigned long socket_inode_ = 0;
  std::vector<std::unique_ptr<Client>> clients_;
  MonitorScreen shown_;
  MonitorCursor cursor_;
};

// What the session is doing, for Status answers: a transfer or chat sets it,
// the empty text means the default ("at the prompt").
void SetMonitorActivity(std::string activity);
const std::string& MonitorActivity();

}  // namespace kiv::platform
