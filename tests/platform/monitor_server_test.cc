#include "platform/monitor_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/idle.h"
#include "platform/monitor_front.h"
#include "tests/support/monitor_client.h"
#include "tests/support/test_support.h"

namespace kiv::platform {
namespace {

using kiv::testing::Readable;
using kiv::testing::TempDir;
using kiv::testing::TestClient;

MonitorStatus SessionStatus() { return {3, 1800, 4, "ANN SYSOP", "at the prompt"}; }

class MonitorServerTest : public ::testing::Test {
 protected:
  std::unique_ptr<MonitorServer> OpenServer(MonitorOpenResult& result,
                                            size_t max_clients = MonitorClientBound()) {
    return MonitorServer::Open(run_dir(), 3, SessionStatus, clock_, result, max_clients);
  }
  std::string run_dir() const { return dir_ / "run"; }
  std::string socket_path() const { return MonitorServer::SocketPath(run_dir(), 3); }
  // A window that has read its greeting.
  std::unique_ptr<TestClient> AttachWindow(MonitorServer& server) {
    auto client = std::make_unique<TestClient>(server.path());
    client->Send(MonitorHello{kMonitorVersion, MonitorPurpose::kWindow});
    Service(server);
    EXPECT_EQ(client->Receive().size(), 4u);  // Hello, Status, Screen, Cursor
    return client;
  }
  std::string Service(MonitorServer& server) {
    std::string keys;
    server.Service(keys);
    return keys;
  }

  TempDir dir_;
  TestClock clock_;
};

TEST_F(MonitorServerTest, ListensPrivatelyAndRemovesItsSocketAtTheEnd) {
  MonitorOpenResult result;
  auto server = OpenServer(result);
  ASSERT_EQ(result, MonitorOpenResult::kListening);
  EXPECT_EQ(server->path(), run_dir() + "/node3.sock");
  struct stat folder, sock;
  ASSERT_EQ(stat(run_dir().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(socket_path().c_str(), &sock), 0);
  EXPECT_TRUE(S_ISSOCK(sock.st_mode));
  EXPECT_EQ(sock.st_mode & 0777, 0600u);

  auto window = AttachWindow(*server);
  server->End("session ended");
  auto bye = window->Receive();
  ASSERT_EQ(bye.size(), 1u);
  EXPECT_EQ(bye[0], MonitorMessage(MonitorBye{"session ended"}));
  EXPECT_TRUE(window->ended());
  EXPECT_FALSE(dir_.Exists("run/node3.sock"));
  server->End("again");  // inert, and the destructor after it too
}

// A socket nobody listens on was left by a session that died; a live one
// belongs to a session still on the node; a file of another kind is kept.
TEST_F(MonitorServerTest, ReplacesADeadSocketOnlyAndKeepsOtherFiles) {
  mkdir(run_dir().c_str(), 0700);
  {
    int dead = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(dead, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(dead);
  }
  MonitorOpenResult result;
  auto server = OpenServer(result);
  ASSERT_EQ(result, MonitorOpenResult::kListening);

  auto second = OpenServer(result);
  EXPECT_EQ(result, MonitorOpenResult::kInUse);
  EXPECT_EQ(second, nullptr);
  TestClient still_served(server->path());
  EXPECT_TRUE(still_served.connected());

  server.reset();
  dir_.WriteFile("run/node3.sock", "notes");
  EXPECT_EQ(OpenServer(result), nullptr);
  EXPECT_EQ(result, MonitorOpenResult::kFailed);
  EXPECT_EQ(dir_.ReadFile("run/node3.sock"), "notes");
}

// Whoever else may write in the folder could put a socket of their own in
// the node's place: such a folder, or a link to the door's own, is refused
// before anything is made in it.
TEST_F(MonitorServerTest, RefusesAFolderOthersCouldChange) {
  ASSERT_EQ(mkdir(run_dir().c_str(), 0700), 0);
  ASSERT_EQ(chmod(run_dir().c_str(), 0777), 0);
  MonitorOpenResult result;
  EXPECT_EQ(OpenServer(result), nullptr);
  EXPECT_EQ(result, MonitorOpenResult::kUnsafeFolder);
  EXPECT_FALSE(dir_.Exists("run/node3.sock"));

  ASSERT_EQ(rmdir(run_dir().c_str()), 0);
  ASSERT_EQ(mkdir((dir_ / "private").c_str(), 0700), 0);
  ASSERT_EQ(symlink("private", run_dir().c_str()), 0);
  EXPECT_EQ(OpenServer(result), nullptr);
  EXPECT_EQ(result, MonitorOpenResult::kUnsafeFolder);
  EXPECT_FALSE(dir_.Exists("private/node3.sock"));
}

// A live session too busy to accept (its backlog full) is still in use, and
// finding that out does not wait for it.
TEST_F(MonitorServerTest, ABusySessionIsInUseAndTheLookDoesNotWait) {
  MonitorOpenResult result;
  auto busy = OpenServer(result);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path().c_str(), sizeof address.sun_path - 1);
  std::vector<int> waiting;
  for (int i = 0; i < 512; ++i) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    waiting.push_back(fd);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
  }
  ASSERT_EQ(errno, EAGAIN);
  EXPECT_EQ(OpenServer(result), nullptr);
  EXPECT_EQ(result, MonitorOpenResult::kInUse);
  for (int fd : waiting) close(fd);
}

// Another user reaches the socket only where the sysop opened its modes up;
// even then the door closes the connection unanswered. Needs root, to be
// another user.
TEST_F(MonitorServerTest, AnotherUsersConnectionIsClosedUnanswered) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  MonitorOpenResult result;
  auto server = OpenServer(result);
  for (const std::string& path : {dir_.path(), run_dir(), socket_path()})
    ASSERT_EQ(chmod(path.c_str(), 0777), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 0: closed without a byte; 1: answered; 2: no end in time; 3: no connection.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    TestClient stranger(socket_path());
    if (!stranger.connected()) _exit(3);
    stranger.Send(MonitorHello{kMonitorVersion, MonitorPurpose::kStatus});
    for (int i = 0; i < 300; ++i) {
      if (!stranger.Receive().empty()) _exit(1);
      if (stranger.ended()) _exit(0);
      usleep(10'000);
    }
    _exit(2);
  }
  int status = 0;
  for (int i = 0; i < 400 && waitpid(child, &status, WNOHANG) == 0; ++i) {
    Service(*server);
    usleep(10'000);
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(server->client_count(), 0u);
}

TEST_F(MonitorServerTest, AnswersAStatusQueryAndCloses) {
  MonitorOpenResult result;
  auto server = OpenServer(result);
  TestClient query(server->path());
  query.Send(MonitorHello{kMonitorVersion, MonitorPurpose::kStatus});
  Service(*server);
  EXPECT_EQ(query.Receive(), (std::vector<MonitorMessage>{MonitorHello{}, SessionStatus()}));
  EXPECT_TRUE(query.ended());
  EXPECT_FALSE(server->HasWindows());
}

TEST_F(MonitorServerTest, RefusesAnotherVersionAfterNamingItsOwn) {
  MonitorOpenResult result;
  auto server = OpenServer(result);
  TestClient future(server->path());
  future.Send(MonitorHello{2, MonitorPurpose::kWindow});
  Service(*server);
  EXPECT_EQ(future.Receive(),
            (std::vector<MonitorMessage>{MonitorHello{},
                                         MonitorBye{"kiv speaks monitor protocol version 1"}}));
  EXPECT_TRUE(future.ended());
}

// Windows start from the screen as sent, see each change once, and type.
TEST_F(MonitorServerTest, WindowsShareTheScreenAndTheKeyboard) {
  MonitorOpenResult result;
  auto server = OpenServer(result);
  std::array<Cell, kScreenColumns> row{};
  row.fill({'x', 0x1E});
  server->ShowRow(2, row);
  server->ShowCursor({5, 2, false});

  TestClient late(server->path());
  late.Send(MonitorHello{kMonitorVersion, MonitorPurpose::kWindow});
  auto other = AttachWindow(*server);
  auto greeting = late.Receive();
  ASSERT_EQ(greeting.size(), 4u);
  EXPECT_EQ(greeting[1], MonitorMessage(SessionStatus()));
  const auto& screen = std::get<MonitorScreen>(greeting[2]).cells;
  EXPECT_EQ(screen[kScreenColumns], (Cell{'x', 0x1E}));
  EXPECT_EQ(screen[0], Cell{});
  EXPECT_EQ(greeting[3], MonitorMessage(MonitorCursor{5, 2, false}));
  EXPECT_TRUE(server->HasWindows());

  server->ShowRow(2, row);  // unchanged: nothing goes out
  EXPECT_TRUE(late.Receive().empty());
  row[79] = {'!', 0x07};
  server->ShowRow(2, row);
  server->RingBell();
  for (TestClient* window : {&late, other.get()})
    EXPECT_EQ(window->Receive(), (std::vector<MonitorMessage>{MonitorRow{2, row}, MonitorBell{}}));

  late.Send(MonitorKeys{std::string("\0;", 2)});
  other->Send(MonitorKeys{"y"});
  EXPECT_EQ(Service(*server), std::string("\0;y", 3));
}

// A client has kHelloWaitMs to greet, counted on the session's clock; one
// that greets in time is kept, as long as it likes.
TEST_F(MonitorServerTest, DropsAClientThatHasNotSaidHelloInTime) {
  MonitorOpenResult result;
  auto server = OpenServer(result);
  EXPECT_EQ(server->ServiceDueInMs(), -1);
  TestClient silent(server->path());
  TestClient halfway(server->path());
  halfway.SendBytes(std::vector<uint8_t>(EncodeMonitorMessage(MonitorHello{}).size() - 1, 1));
  TestClient window(server->path());
  Service(*server);
  EXPECT_EQ(server->client_count(), 3u);
  EXPECT_EQ(server->ServiceDueInMs(), kHelloWaitMs);

  clock_.Advance(kHelloWaitMs - 500);
  window.Send(MonitorHello{kMonitorVersion, MonitorPurpose::kWindow});
  Service(*server);
  EXPECT_EQ(window.Receive().size(), 4u);
  clock_.Advance(499);
  Service(*server);
  EXPECT_EQ(server->client_count(), 3u);
  EXPECT_EQ(server->ServiceDueInMs(), 1);

  clock_.Advance(1);
  EXPECT_EQ(server->ServiceDueInMs(), 0);
  Service(*server);
  for (TestClient* dropped : {&silent, &halfway}) {
    EXPECT_TRUE(dropped->Receive().empty());
    EXPECT_TRUE(dropped->ended());
  }
  EXPECT_EQ(server->client_count(), 1u);
  EXPECT_EQ(server->ServiceDueInMs(), -1);
  clock_.Advance(60'000);
  window.Send(MonitorKeys{"k"});
  EXPECT_EQ(Service(*server), "k");
  EXPECT_FALSE(window.ended());
}

// Clients that never greet cannot lock the sysop out: while every slot is
// held by one, a newcomer takes the oldest one's place at once, so a status
// query is answered without waiting for the silent ones to time out. Slots
// of clients that have greeted are never taken; a client past them is told
// so and closed.
TEST_F(MonitorServerTest, SilentClientsLeaveRoomForANewOne) {
  constexpr size_t kSlots = 5;
  MonitorOpenResult result;
  auto server = OpenServer(result, kSlots);
  std::vector<std::unique_ptr<TestClient>> silent;
  for (size_t i = 0; i < kSlots; ++i) {
    silent.push_back(std::make_unique<TestClient>(server->path()));
    Service(*server);
    clock_.Advance(10);
  }
  EXPECT_EQ(server->client_count(), kSlots);

  TestClient query(server->path());
  query.Send(MonitorHello{kMonitorVersion, MonitorPurpose::kStatus});
  Service(*server);
  EXPECT_EQ(query.Receive(), (std::vector<MonitorMessage>{MonitorHello{}, SessionStatus()}));
  EXPECT_TRUE(query.ended());
  silent[0]->Receive();
  EXPECT_TRUE(silent[0]->ended());
  silent[1]->Receive();
  EXPECT_FALSE(silent[1]->ended());

  // Windows take the silent ones' places one by one; once all have greeted,
  // one more client hears why it is turned away.
  std::vector<std::unique_ptr<TestClient>> windows;
  for (size_t i = 0; i < kSlots; ++i) windows.push_back(AttachWindow(*server));
  EXPECT_EQ(server->client_count(), kSlots);
  for (auto& client : silent) {
    client->Receive();
    EXPECT_TRUE(client->ended());
  }
  TestClient refused(server->path());
  refused.Send(MonitorHello{kMonitorVersion, MonitorPurpose::kWindow});
  Service(*server);
  EXPECT_EQ(refused.Receive(),
            (std::vector<MonitorMessage>{MonitorBye{
                "the node serves 5 windows and queries already; close one and try again"}}));
  EXPECT_TRUE(refused.ended());
  EXPECT_EQ(server->client_count(), kSlots);
  windows.back()->Send(MonitorKeys{"w"});
  EXPECT_EQ(Service(*server), "w");
}

// The bound is what memory allows, far past a handful, and a process that
// may open few descriptors gets fewer.
TEST_F(MonitorServerTest, TheBoundIsSetByMemoryAndDescriptors) {
  EXPECT_GE(MonitorClientBound(), 400u);
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit few = before;
  few.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
  const size_t bound = MonitorClientBound();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
  EXPECT_EQ(bound, 50u);
}

// Whatever one client does wrong ends that client only.
TEST_F(MonitorServerTest, AMisbehavingClientIsClosedAlone) {
  MonitorOpenResult result;
  auto server = OpenServer(result);
  auto good = AttachWindow(*server);
  struct Case {
    const char* name;
    std::vector<MonitorMessage> first;
    std::vector<uint8_t> then;
  };
  const Case cases[] = {
      {"garbage", {}, {0x42, 0x42, 0x42}},
      {"oversized", {MonitorHello{kMonitorVersion, MonitorPurpose::kWindow}}, {6, 0xFF, 0xFF}},
      {"keys before hello", {}, EncodeMonitorMessage(MonitorKeys{"a"})},
      {"a door's message",
       {MonitorHello{kMonitorVersion, MonitorPurpose::kWindow}},
       EncodeMonitorMessage(MonitorBell{})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestClient bad(server->path());
    for (const auto& m : c.first) bad.Send(m);
    bad.SendBytes(c.then);
    EXPECT_EQ(Service(*server), "");
    bad.Receive();
    EXPECT_TRUE(bad.ended());
    EXPECT_EQ(server->client_count(), 1u);
  }
  good->Send(MonitorKeys{"k"});
  EXPECT_EQ(Service(*server), "k");
}

// A window that stops reading never blocks the door; once too far behind it
// is dropped, and the others go on.
TEST_F(MonitorServerTest, AStuckWindowIsDroppedWithoutBlocking) {
  MonitorOpenResult result;
  auto server = OpenServer(result);
  auto stuck = AttachWindow(*server);
  auto reader = AttachWindow(*server);
  std::array<Cell, kScreenColumns> row{};
  size_t read_rows = 0;
  for (int i = 0; i < 20000 && server->client_count() == 2; ++i) {
    row[0].ch = static_cast<uint8_t>(i);
    row[1].ch = static_cast<uint8_t>(i >> 8);
    server->ShowRow(1 + i % kScreenRows, row);
    read_rows += reader->Receive().size();
  }
  EXPECT_EQ(server->client_count(), 1u);
  EXPECT_TRUE(server->HasWindows());
  EXPECT_GT(read_rows, 0u);
  row[0].ch = 'z';
  server->ShowRow(1, row);
  auto last = reader->Receive();
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last.back(), MonitorMessage(MonitorRow{1, row}));
}

// The wake descriptor is quiet while nothing happens, readable for a
// connection, a client's message and the extra descriptor.
TEST_F(MonitorServerTest, WakesForConnectionsMessagesAndTheExtraDescriptor) {
  MonitorOpenResult result;
  auto server = OpenServer(result);
  EXPECT_FALSE(Readable(server->WakeFd()));
  TestClient window(server->path());
  EXPECT_TRUE(Readable(server->WakeFd()));
  Service(*server);
  EXPECT_FALSE(Readable(server->WakeFd()));
  window.Send(MonitorHello{kMonitorVersion, MonitorPurpose::kWindow});
  EXPECT_TRUE(Readable(server->WakeFd()));
  Service(*server);
  EXPECT_FALSE(Readable(server->WakeFd()));

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  server->WatchExtra(pipe_fds[0]);
  EXPECT_FALSE(Readable(server->WakeFd()));
  ASSERT_EQ(write(pipe_fds[1], "k", 1), 1);
  EXPECT_TRUE(Readable(server->WakeFd()));
  server->WatchExtra(-1);
  EXPECT_FALSE(Readable(server->WakeFd()));
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

class MonitorFrontTest : public MonitorServerTest {
 protected:
  void SetUp() override {
    MonitorOpenResult result;
    server_ = OpenServer(result);
    ASSERT_NE(server_, nullptr);
    console_.SetFront(MakeMonitorFront(nullptr, server_, clock_));
    window_ = AttachWindow(*server_);
  }
  std::shared_ptr<MonitorServer> server_;
  Console console_;
  std::unique_ptr<TestClient> window_;
};

// Changes go out at most every kMonitorBatchMs; what changes in between is
// held, named by DrawDueInMs, and goes with the next batch.
TEST_F(MonitorFrontTest, BatchesChangedRowsAndHoldsNothingBack) {
  Screen& screen = console_.screen();
  clock_.Advance(kMonitorBatchMs);  // since the whole screen went out in SetFront
  screen.GotoXY(1, 3);
  screen.Write("first");
  console_.Draw();
  auto batch = window_->Receive();
  ASSERT_EQ(batch.size(), 2u);  // row 3 and the cursor
  EXPECT_EQ(std::get<MonitorRow>(batch[0]).row, 3);
  EXPECT_EQ(batch[1], MonitorMessage(MonitorCursor{6, 3, true}));

  clock_.Advance(10);
  screen.GotoXY(1, 7);
  screen.Write("second");
  console_.Draw();
  EXPECT_TRUE(window_->Receive().empty());
  EXPECT_EQ(console_.DrawDueInMs(), kMonitorBatchMs - 10);

  clock_.Advance(kMonitorBatchMs - 10);
  EXPECT_EQ(console_.DrawDueInMs(), 0);
  console_.Draw();
  batch = window_->Receive();
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(std::get<MonitorRow>(batch[0]).row, 7);
  EXPECT_EQ(std::get<MonitorRow>(batch[0]).cells[0].ch, 's');

  clock_.Advance(1000);
  console_.Draw();
  EXPECT_EQ(console_.DrawDueInMs(), -1);
  EXPECT_TRUE(window_->Receive().empty());
}

// A door that would sleep for a minute comes round when a client's time
// to say Hello runs out, and drops it then.
TEST_F(MonitorFrontTest, TheIdleWaitEndsWhenASilentClientIsDue) {
  clock_.Advance(kMonitorBatchMs);
  console_.Draw();
  ASSERT_EQ(console_.DrawDueInMs(), -1);
  TestClient silent(server_->path());
  console_.PumpKeys();
  EXPECT_EQ(console_.DrawDueInMs(), kHelloWaitMs);
  IdleWait(clock_, console_, nullptr, 60'000);
  EXPECT_EQ(clock_.slept_ms(), kHelloWaitMs);
  silent.Receive();
  EXPECT_TRUE(silent.ended());
  EXPECT_EQ(console_.DrawDueInMs(), -1);
}

TEST_F(MonitorFrontTest, WindowKeysReachTheKeyQueueAndWindowsCountAsShown) {
  EXPECT_TRUE(console_.Shows());
  window_->Send(MonitorKeys{std::string("\0<Y", 3)});
  console_.PumpKeys();
  EXPECT_EQ(console_.ReadKey(), 0);
  EXPECT_EQ(console_.ReadKey(), 60);  // F2
  EXPECT_EQ(console_.ReadKey(), 'Y');
  window_.reset();
  console_.PumpKeys();
  EXPECT_FALSE(console_.Shows());
}

// The sysop's keyboard behind the monitor: a front that takes its keys from
// a pipe and counts how often it is asked.
class PipeKeyboard : public ConsoleFront {
 public:
  PipeKeyboard(int fd, int& reads) : fd_(fd), reads_(reads) {}
  void Draw(const Screen&) override {}
  void ReadKeys(KeyQueue& keys) override {
    ++reads_;
    char key;
    while (read(fd_, &key, 1) == 1) keys.Push(std::string(1, key));
  }
  int WakeFd() const override { return fd_; }
  void Beep() override {}
  void Restore() override {}

 private:
  int fd_;
  int& reads_;
};

// An idle door does not ask the keyboard (ncurses would look at it again);
// a key typed is read at the next pump.
TEST_F(MonitorFrontTest, TheKeyboardIsAskedOnlyWhenItHasInput) {
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_NONBLOCK), 0);
  int reads = 0;
  console_.SetFront(MakeMonitorFront(std::make_unique<PipeKeyboard>(pipe_fds[0], reads),
                                     server_, clock_));
  console_.PumpKeys();  // the fixture's front, going, unwatched the keyboard
  reads = 0;
  for (int i = 0; i < 3; ++i) console_.PumpKeys();
  EXPECT_EQ(reads, 0);
  ASSERT_EQ(write(pipe_fds[1], "xy", 2), 2);
  console_.PumpKeys();
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(console_.ReadKey(), 'x');
  EXPECT_EQ(console_.ReadKey(), 'y');
  window_->Send(MonitorKeys{"w"});
  console_.PumpKeys();
  EXPECT_EQ(console_.ReadKey(), 'w');
  EXPECT_EQ(reads, 1);
  console_.SetFront(nullptr);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

}  // namespace
}  // namespace kiv::platform
