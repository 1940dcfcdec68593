// Shared test fixtures: a temporary directory, the caller's line as a
// socketpair, and a door fixture with a headless console and a test clock.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"

namespace kiv::testing {

// The time_t of a local date and time (daylight saving as the system has it).
std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second);

// One kiv.dat record as it must be on disk, built by hand: the base
// directory as a length-prefixed string of 255, a reserved byte, the
// maximum size, the log switch and the next caller id, low bytes first.
std::string KivDatBytes(const std::string& base, uint8_t reserved, int32_t max_size,
                        uint8_t log_users, uint16_t next_id);

// A fresh directory under the system's temporary directory, removed with all
// its contents at the end. Enter() makes it the current directory until the
// fixture ends.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  void Enter();
  void WriteFile(const std::string& name, const std::string& bytes) const;
  std::string ReadFile(const std::string& name) const;
  bool Exists(const std::string& name) const;

 private:
  std::string path_;
  std::string previous_cwd_;
};

// A socketpair: one end is the door's inherited line (installed with
// InstallAsInheritedLine), the other is the caller's side of the test.
class LinePair {
 public:
  LinePair();
  ~LinePair();
  void InstallAsInheritedLine();
  // Installs the door end as the inherited line and opens it as a remote
  // caller's FOSSIL port 1, as DoorInit would.
  void ConnectCaller();
  int door_fd() const { return door_fd_; }
  int peer_fd() const { return peer_fd_; }
  // What the door has sent so far (the door end flushed first).
  std::string Received();
  // Bytes the caller types.
  void Type(const std::string& bytes);
  // Bytes the caller types, made visible to the door at once.
  void TypeNow(const std::string& bytes);
  // The caller hangs up.
  void HangUp();

 private:
  int door_fd_ = -1;
  int peer_fd_ = -1;
};

// A fresh door session on a headless console and a test clock set to
// 1995-03-07 10:00:00; restores the defaults at the end.
class DoorFixture {
 public:
  DoorFixture();
  ~DoorFixture();
  platform::Console& console() { return console_; }
  platform::TestClock& clock() { return clock_; }
  // Keys typed on the local keyboard.
  void TypeLocal(const std::string& keys) { console_.keys().Push(keys); }
  void PressFunctionKey(int n);
  // Text on a row of the local screen, trailing blanks removed.
  std::string ScreenRow(int row) const;

 private:
  platform::TestClock clock_;
  platform::Console console_;
};

}  // namespace kiv::testing
