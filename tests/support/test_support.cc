#include "tests/support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "doorkit/comm.h"
#include "doorkit/door_session.h"
#include "platform/line.h"
#include "platform/program_end.h"

namespace kiv::testing {

namespace fs = std::filesystem;

std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

std::string KivDatBytes(const std::string& base, uint8_t reserved, int32_t max_size,
                        uint8_t log_users, uint16_t next_id) {
  std::string bytes(264, '\0');
  bytes[0] = static_cast<char>(base.size());
  bytes.replace(1, base.size(), base);
  bytes[256] = static_cast<char>(reserved);
  auto size = static_cast<uint32_t>(max_size);
  for (int i = 0; i < 4; ++i) bytes[257 + i] = static_cast<char>(size >> (8 * i));
  bytes[261] = static_cast<char>(log_users);
  bytes[262] = static_cast<char>(next_id & 0xFF);
  bytes[263] = static_cast<char>(next_id >> 8);
  return bytes;
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "kivtest.XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  if (!previous_cwd_.empty()) fs::current_path(previous_cwd_);
  std::error_code ec;
  // Read-only files and directories left by tests must not stop the clean-up.
  for (auto& entry : fs::recursive_directory_iterator(path_, ec))
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void TempDir::Enter() {
  if (previous_cwd_.empty()) previous_cwd_ = fs::current_path().string();
  fs::current_path(path_);
}

void TempDir::WriteFile(const std::string& name, const std::string& bytes) const {
  std::ofstream out(*this / name, std::ios::binary);
  out << bytes;
}

std::string TempDir::ReadFile(const std::string& name) const {
  std::ifstream in(*this / name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool TempDir::Exists(const std::string& name) const { return fs::exists(*this / name); }

LinePair::LinePair() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair");
  door_fd_ = fds[0];
  peer_fd_ = fds[1];
}

LinePair::~LinePair() {
  platform::ClearPortTable();
  platform::SetInheritedLine(nullptr);
  if (door_fd_ >= 0) close(door_fd_);
  if (peer_fd_ >= 0) close(peer_fd_);
}

void LinePair::InstallAsInheritedLine() {
  platform::SetInheritedLine(std::make_unique<platform::Line>(door_fd_, door_fd_));
}

void LinePair::ConnectCaller() {
  InstallAsInheritedLine();
  door::DoorConfig& s = door::WritableConfig();
  s.Comm = door::CommMethod::kFossil;
  s.ComPort = 1;
  s.LocalMode = false;
  door::DoorPortReopen();
}

std::string LinePair::Received() {
  if (door::ActiveLine()) door::ActiveLine()->Flush();
  platform::InheritedLine().Flush();
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{peer_fd_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
    ssize_t n = read(peer_fd_, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

void LinePair::Type(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(peer_fd_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("LinePair::Type");
    done += static_cast<size_t>(n);
  }
}

void LinePair::TypeNow(const std::string& bytes) {
  Type(bytes);
  platform::InheritedLine().Refresh();
}

void LinePair::HangUp() {
  close(peer_fd_);
  peer_fd_ = -1;
}

DoorFixture::DoorFixture() : clock_({1995, 3, 7}, {10, 0, 0, 0}) {
  door::ResetDoorSession();
  // A sandbox would confine the test program itself for good; the sandbox's
  // own tests confine children (platform's SandboxTest, e2e.test_sandbox).
  door::WritableConfig().SandboxOn = false;
  door::UseConsole(&console_);
  door::UseClock(&clock_);
  platform::ClearSignalFlags();
}

DoorFixture::~DoorFixture() {
  door::UseConsole(nullptr);
  door::UseClock(nullptr);
  door::ResetDoorSession();
}

void DoorFixture::PressFunctionKey(int n) {
  console_.keys().PushExtended(static_cast<uint8_t>(58 + n));
}

std::string DoorFixture::ScreenRow(int row) const {
  std::string text = console_.screen().RowText(row);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace kiv::testing
