#include "platform/binary_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "tests/support/test_support.h"

namespace kiv::platform {
namespace {

void Ignore(int) {}

// An interval timer whose signal interrupts blocking calls (no SA_RESTART).
class InterruptingTimer {
 public:
  InterruptingTimer() {
    struct sigaction sa {};
    sa.sa_handler = Ignore;
    sigaction(SIGALRM, &sa, &saved_);
    itimerval often{{0, 200}, {0, 200}};
    setitimer(ITIMER_REAL, &often, nullptr);
  }
  ~InterruptingTimer() {
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &saved_, nullptr);
  }

 private:
  struct sigaction saved_ {};
};

// A small pipe takes a large write in pieces, and the timer's signals cut a
// write short or interrupt it before it writes anything: every byte still
// arrives once and in order.
TEST(WriteBinaryTest, ResumesAfterShortWritesAndSignals) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[1], F_SETPIPE_SZ, 4096);  // the writer waits on a full pipe again and again
  std::string sent(2 << 20, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 251);
  std::string received;
  std::thread reader([&] {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);  // the signals go to the writer
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
      received.append(buf, static_cast<size_t>(n));
      usleep(100);
    }
  });
  bool ok;
  {
    InterruptingTimer timer;
    ok = WriteBinary(fds[1], sent.data(), sent.size());
  }
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size() << " bytes";
}

TEST(WriteBinaryTest, WritesAtAnOffsetAndAFullDiskFails) {
  kiv::testing::TempDir dir;
  int fd = open((dir / "f").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteBinary(fd, "abcdef", 6));
  ASSERT_TRUE(WriteBinaryAt(fd, "XY", 2, 2));
  ASSERT_TRUE(WriteBinary(fd, "g", 1));  // the descriptor's offset stayed at 6
  char back[8] = {};
  ASSERT_EQ(pread(fd, back, sizeof back, 0), 7);
  EXPECT_STREQ(back, "abXYefg");
  close(fd);

  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  errno = 0;
  EXPECT_FALSE(WriteBinaryAt(full, "x", 1, 0));
  EXPECT_EQ(errno, ENOSPC);
  close(full);
}

}  // namespace
}  // namespace kiv::platform
