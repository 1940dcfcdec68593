#include "platform/monitor_server.h"

#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/clock.h"
#include "platform/local_socket.h"
#include "platform/local_user.h"
#include "platform/private_folder.h"

namespace kiv::platform {

namespace {

// A client whose unsent output grows past this (some 16 whole screens) has
// stopped reading; it is dropped rather than buffered without end.
constexpr size_t kMaxBacklog = 64 * 1024;
// What one client can hold at most: that backlog and a frame half decoded.
constexpr size_t kClientMostBytes = kMaxBacklog + kMonitorMaxPayload + 3;
// The buffers of all clients together, were every one of them as far behind
// as it may be; an idle window holds next to nothing.
constexpr size_t kClientsMostBytes = 32 * 1024 * 1024;
// Descriptors left to the door's own files, lines and transfers.
constexpr rlim_t kDescriptorsKept = 64;
// What one Service reads from one client at most, so that a flood of keys
// cannot hold the door in the loop.
constexpr size_t kMaxReadPerService = 16 * 1024;
// Connections taken in one Service at most, so that connections made as
// fast as they are taken cannot hold the door there.
constexpr size_t kAcceptsPerService = 16;
// Room for a sysop who opens many windows at once.
constexpr int kListenBacklog = 128;

std::string& Activity() {
  static std::string activity;
  return activity;
}

const sockaddr* AsSockaddr(const sockaddr_un& address) {
  return reinterpret_cast<const sockaddr*>(&address);
}

// Whether a listener answers on the socket at path. The probe never waits:
// a full backlog (EAGAIN) means a live session that is busy.
bool SomeoneListens(const sockaddr_un& address) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool live = connect(fd, AsSockaddr(address), sizeof address) == 0 || errno == EAGAIN;
  int err = errno;
  close(fd);
  errno = live ? 0 : err;
  return live;
}

// The door's own user and root may watch; nobody else.
bool PeerAllowed(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
  return TrustedUser(peer.uid);
}

std::string VersionRefusal() {
  return "kiv speaks monitor protocol version " + std::to_string(kMonitorVersion);
}

std::string FullRefusal(size_t max_clients) {
  return "the node serves " + std::to_string(max_clients) +
         " windows and queries already; close one and try again";
}

}  // namespace

size_t MonitorClientBound() {
  size_t bound = kClientsMostBytes / kClientMostBytes;
  rlimit descriptors{};
  if (getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY) {
    const rlim_t left = descriptors.rlim_cur > 2 * kDescriptorsKept
                            ? descriptors.rlim_cur - kDescriptorsKept
                            : descriptors.rlim_cur / 2;
    bound = std::min<size_t>(bound, static_cast<size_t>(left));
  }
  return std::max<size_t>(bound, 1);
}

struct MonitorServer::Client {
  enum class Stage { kHello, kWindow, kClosing };
  int fd = -1;
  Stage stage = Stage::kHello;
  int64_t accepted_ms = 0;
  MonitorDecoder decoder;
  std::vector<uint8_t> out;
  bool watching_out = false;
  bool closed = false;
};

std::string MonitorServer::SocketPath(const std::string& dir, int node) {
  return dir + "/node" + std::to_string(node) + ".sock";
}

std::unique_ptr<MonitorServer> MonitorServer::Open(const std::string& dir, int node,
                                                   StatusSource status, Clock& clock,
                                                   MonitorOpenResult& result, size_t max_clients) {
  result = MonitorOpenResult::kFailed;
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return nullptr;
  if (!PrivateFolderFault(dir).empty()) {
    result = MonitorOpenResult::kUnsafeFolder;
    errno = EPERM;
    return nullptr;
  }
  std::unique_ptr<MonitorServer> server(new MonitorServer);
  server->path_ = SocketPath(dir, node);
  server->status_ = std::move(status);
  server->clock_ = &clock;
  server->max_clients_ = std::max<size_t>(max_clients, 1);
  sockaddr_un address;
  if (!FillLocalAddress(server->path_, address)) return nullptr;

  struct stat existing;
  if (lstat(server->path_.c_str(), &existing) == 0) {
    // Never take away a file that is not a socket.
    if (!S_ISSOCK(existing.st_mode)) {
      errno = EEXIST;
      return nullptr;
    }
    if (SomeoneListens(address)) {
      result = MonitorOpenResult::kInUse;
      return nullptr;
    }
    if (errno != ECONNREFUSED && errno != ENOENT) return nullptr;
    unlink(server->path_.c_str());
  }

  server->listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (server->listen_fd_ < 0) return nullptr;
  // bind makes the socket file with the umask's mode: closed to group and
  // others from the first moment.
  mode_t old_mask = umask(0177);
  int bound = bind(server->listen_fd_, AsSockaddr(address), sizeof address);
  int bind_errno = errno;
  umask(old_mask);
  if (bound != 0) {
    // Another session bound it between the look and the bind.
    if (bind_errno == EADDRINUSE) result = MonitorOpenResult::kInUse;
    errno = bind_errno;
    return nullptr;
  }
  struct stat made;
  if (stat(server->path_.c_str(), &made) == 0) server->socket_inode_ = made.st_ino;
  if (listen(server->listen_fd_, kListenBacklog) != 0) return nullptr;

  server->epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  if (server->epoll_fd_ < 0) return nullptr;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = server->listen_fd_;
  if (epoll_ctl(server->epoll_fd_, EPOLL_CTL_ADD, server->listen_fd_, &event) != 0) return nullptr;
  result = MonitorOpenResult::kListening;
  return server;
}

MonitorServer::~MonitorServer() {
  End({});
  if (epoll_fd_ >= 0) close(epoll_fd_);
}

void MonitorServer::End(std::string_view reason) {
  if (listen_fd_ < 0) return;
  if (!reason.empty()) SendToWindows(MonitorBye{std::string(reason)});
  for (auto& client : clients_) {
    if (!reason.empty()) Flush(*client);
    close(client->fd);
  }
  clients_.clear();
  close(listen_fd_);
  listen_fd_ = -1;
  // A socket at the path that is not ours belongs to a later session.
  struct stat now;
  if (stat(path_.c_str(), &now) == 0 && now.st_ino == socket_inode_) unlink(path_.c_str());
  if (extra_fd_ >= 0) epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, extra_fd_, nullptr);
  extra_fd_ = -1;
}

void MonitorServer::WatchExtra(int fd) {
  if (fd == extra_fd_ || epoll_fd_ < 0) return;
  if (extra_fd_ >= 0) epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, extra_fd_, nullptr);
  extra_fd_ = -1;
  if (fd < 0) return;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) == 0) extra_fd_ = fd;
}

bool MonitorServer::HasWindows() const {
  return std::any_of(clients_.begin(), clients_.end(), [](const auto& client) {
    return client->stage == Client::Stage::kWindow && !client->closed;
  });
}

bool MonitorServer::Service(std::string& keys) {
  if (listen_fd_ < 0) return true;
  const Ready ready = Look();
  DropSilent();
  // A client is served only when it has sent or has room for output that
  // waits. The known ones go first, so that one whose Hello has come is no
  // longer taken for silent when a newcomer needs its slot.
  for (auto& client : clients_) {
    if (client->closed || !ready.Client(client->fd)) continue;
    Read(*client, keys);
    if (!client->closed) Flush(*client);
  }
  if (ready.listener) Accept(keys);
  RemoveClosed();
  return ready.extra;
}

int MonitorServer::ServiceDueInMs() const {
  if (listen_fd_ < 0) return -1;
  const int64_t now = clock_->Milliseconds();
  int64_t due = -1;
  for (const auto& client : clients_) {
    if (client->closed || client->stage != Client::Stage::kHello) continue;
    const int64_t left = std::max<int64_t>(client->accepted_ms + kHelloWaitMs - now, 0);
    if (due < 0 || left < due) due = left;
  }
  return static_cast<int>(due);
}

void MonitorServer::DropSilent() {
  const int64_t now = clock_->Milliseconds();
  for (auto& client : clients_) {
    if (client->stage == Client::Stage::kHello && now - client->accepted_ms >= kHelloWaitMs)
      client->closed = true;
  }
}

// Asks the epoll set what is ready rather than trying accept(2), every
// client and the keyboard: a refused accept still allocates a socket in the
// kernel, and a door comes round here once a second when idle and every few
// milliseconds when busy.
MonitorServer::Ready MonitorServer::Look() const {
  std::vector<epoll_event> events(clients_.size() + 2);
  int count = epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), 0);
  Ready ready;
  if (count < 0) {
    ready.all = ready.listener = ready.extra = true;
    return ready;
  }
  ready.extra = extra_fd_ < 0;
  for (int i = 0; i < count; ++i) {
    const int fd = events[i].data.fd;
    if (fd == listen_fd_) {
      ready.listener = true;
    } else if (fd == extra_fd_) {
      ready.extra = true;
    } else {
      ready.clients.push_back(fd);
    }
  }
  std::sort(ready.clients.begin(), ready.clients.end());
  return ready;
}

bool MonitorServer::Ready::Client(int fd) const {
  return all || std::binary_search(clients.begin(), clients.end(), fd);
}

// Each connection is read as soon as it is taken: a kivmon's Hello is
// usually there already, and a client that has greeted keeps its slot.
void MonitorServer::Accept(std::string& keys) {
  for (size_t taken = 0; taken < kAcceptsPerService; ++taken) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN: nobody more waits; anything else: try next time
    if (!PeerAllowed(fd)) {
      close(fd);
      continue;
    }
    if (!MakeRoom()) {
      Refuse(fd);
      continue;
    }
    auto client = std::make_unique<Client>();
    client->fd = fd;
    client->accepted_ms = clock_->Milliseconds();
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) {
      close(fd);
      continue;
    }
    clients_.push_back(std::move(client));
    Read(*clients_.back(), keys);
    if (!clients_.back()->closed) Flush(*clients_.back());
  }
}

// A slot for one more client: free already, or taken from the oldest client
// still waiting to say Hello. False when every slot holds one that has.
bool MonitorServer::MakeRoom() {
  const auto open = std::count_if(clients_.begin(), clients_.end(),
                                  [](const auto& client) { return !client->closed; });
  if (static_cast<size_t>(open) < max_clients_) return true;
  // clients_ is in the order of acceptance: the first found is the oldest.
  for (auto& client : clients_) {
    if (client->closed || client->stage != Client::Stage::kHello) continue;
    client->closed = true;
    return true;
  }
  return false;
}

// A client past the bound is told why before it is closed: one Bye, which
// the socket's empty buffer takes whole. It comes instead of the door's
// Hello, so that kivmon knows it at once.
void MonitorServer::Refuse(int fd) {
  const std::vector<uint8_t> bye = EncodeMonitorMessage(MonitorBye{FullRefusal(max_clients_)});
  while (send(fd, bye.data(), bye.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EINTR) {
  }
  close(fd);
}

void MonitorServer::Read(Client& client, std::string& keys) {
  std::array<uint8_t, 4096> buffer;
  bool ended = false;
  for (size_t total = 0; total < kMaxReadPerService;) {
    ssize_t got = recv(client.fd, buffer.data(), buffer.size(), 0);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      ended = true;
      break;
    }
    if (got < 0) break;
    total += static_cast<size_t>(got);
    client.decoder.Feed(std::span(buffer.data(), static_cast<size_t>(got)));
    while (auto message = client.decoder.Next()) Handle(client, *message, keys);
    if (client.decoder.failed()) {
      client.closed = true;
      return;
    }
  }
  // A client that has finished sending still gets what was answered it.
  if (ended) {
    Flush(client);
    client.closed = true;
  }
}

void MonitorServer::Handle(Client& client, const MonitorMessage& message, std::string& keys) {
  if (client.closed || client.stage == Client::Stage::kClosing) return;
  if (client.stage == Client::Stage::kHello) {
    if (auto* hello = std::get_if<MonitorHello>(&message)) {
      Greet(client, *hello);
    } else {
      client.closed = true;
    }
    return;
  }
  // A window sends keys and nothing else.
  if (auto* typed = std::get_if<MonitorKeys>(&message)) {
    keys += typed->keys;
  } else {
    client.closed = true;
  }
}

void MonitorServer::Greet(Client& client, const MonitorHello& hello) {
  Send(client, MonitorHello{kMonitorVersion, MonitorPurpose::kDoor});
  if (hello.version != kMonitorVersion) {
    Send(client, MonitorBye{VersionRefusal()});
    client.stage = Client::Stage::kClosing;
    return;
  }
  switch (hello.purpose) {
    case MonitorPurpose::kStatus:
      Send(client, status_ ? status_() : MonitorStatus{});
      client.stage = Client::Stage::kClosing;
      break;
    case MonitorPurpose::kWindow:
      Send(client, status_ ? status_() : MonitorStatus{});
      Send(client, shown_);
      Send(client, cursor_);
      client.stage = Client::Stage::kWindow;
      break;
    case MonitorPurpose::kDoor:
      client.closed = true;  // a client does not speak for a door
      break;
  }
}

void MonitorServer::Send(Client& client, const MonitorMessage& message) {
  if (client.closed) return;
  std::vector<uint8_t> bytes = EncodeMonitorMessage(message);
  client.out.insert(client.out.end(), bytes.begin(), bytes.end());
  if (client.out.size() > kMaxBacklog) client.closed = true;
}

void MonitorServer::SendToWindows(const MonitorMessage& message) {
  for (auto& client : clients_) {
    if (client->stage != Client::Stage::kWindow || client->closed) continue;
    Send(*client, message);
    Flush(*client);
  }
}

void MonitorServer::Flush(Client& client) {
  size_t sent = 0;
  while (sent < client.out.size()) {
    ssize_t n = send(client.fd, client.out.data() + sent, client.out.size() - sent,
                     MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) client.closed = true;
      break;
    }
  }
  client.out.erase(client.out.begin(), client.out.begin() + static_cast<ptrdiff_t>(sent));
  if (client.out.empty() && client.stage == Client::Stage::kClosing) client.closed = true;
  Watch(client);
}

// Watches for room on the socket only while output waits, so that an idle
// client never wakes the door.
void MonitorServer::Watch(Client& client) {
  bool want_out = !client.out.empty() && !client.closed;
  if (want_out == client.watching_out) return;
  epoll_event event{};
  event.events = EPOLLIN | (want_out ? EPOLLOUT : 0u);
  event.data.fd = client.fd;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, client.fd, &event) == 0) client.watching_out = want_out;
}

void MonitorServer::RemoveClosed() {
  std::erase_if(clients_, [](const auto& client) {
    if (!client->closed) return false;
    close(client->fd);  // leaves the epoll set with it
    return true;
  });
}

void MonitorServer::ShowRow(int row, const std::array<Cell, kScreenColumns>& cells) {
  if (row < 1 || row > kScreenRows) return;
  auto first = shown_.cells.begin() + (row - 1) * kScreenColumns;
  if (std::equal(cells.begin(), cells.end(), first)) return;
  std::copy(cells.begin(), cells.end(), first);
  SendToWindows(MonitorRow{static_cast<uint8_t>(row), cells});
  RemoveClosed();
}

void MonitorServer::ShowCursor(const MonitorCursor& cursor) {
  if (cursor == cursor_) return;
  cursor_ = cursor;
  SendToWindows(cursor);
  RemoveClosed();
}

void MonitorServer::RingBell() {
  SendToWindows(MonitorBell{});
  RemoveClosed();
}

void SetMonitorActivity(std::string activity) { Activity() = std::move(activity); }
const std::string& MonitorActivity() { return Activity(); }

}  // namespace kiv::platform
