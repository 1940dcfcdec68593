// kivuser.dat and the registration of first-time callers, byte for byte.
#include "shell/user_registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "tests/support/test_support.h"

namespace kiv::shell {
namespace {

using common::ConfigLoad;
using common::EncodeShellConfig;
using common::LoadShellConfig;
using common::ShellConfig;

std::string UserBytes(const std::string& name, uint16_t id) {
  std::string bytes(kUserEntrySize, '\0');
  bytes[0] = static_cast<char>(name.size());
  bytes.replace(1, name.size(), name);
  bytes[256] = static_cast<char>(id & 0xFF);
  bytes[257] = static_cast<char>(id >> 8);
  return bytes;
}

class UserRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Enter();
    WriteNextUserId(1);
  }
  void WriteNextUserId(uint16_t id) {
    ShellConfig config;
    config.NextUserId = id;
    platform::Record record = EncodeShellConfig(config);
    dir_.WriteFile("kiv.dat", std::string(record.begin(), record.end()));
  }
  ShellConfig SavedConfig() {
    ShellConfig config;
    EXPECT_EQ(LoadShellConfig("kiv.dat", config), ConfigLoad::kLoaded);
    return config;
  }
  struct Found {
    UserLookup end;
    UserEntry user;
  };
  Found Lookup(const std::string& name) {
    Found result;
    result.end = FindOrRegisterUser("kivuser.dat", "kiv.dat", name, config_, result.user);
    return result;
  }

  kiv::testing::TempDir dir_;
  ShellConfig config_;
};

TEST_F(UserRegistry, EntryEncodingIsFieldByField) {
  UserEntry entry{"JOHN DOE", 0x1234, 0};
  platform::Record record = EncodeUserEntry(entry);
  EXPECT_EQ(std::string(record.begin(), record.end()), UserBytes("JOHN DOE", 0x1234));
  EXPECT_EQ(DecodeUserEntry(record), entry);
}

TEST_F(UserRegistry, FirstCallerWithoutARegistryGetsIdOne) {
  Found result = Lookup("JOHN DOE");
  EXPECT_EQ(result.end, UserLookup::kRegistered);
  EXPECT_EQ(result.user, (UserEntry{"JOHN DOE", 1, 0}));
  EXPECT_EQ(dir_.ReadFile("kivuser.dat"), UserBytes("JOHN DOE", 1));
  EXPECT_EQ(SavedConfig().NextUserId, 2);
  EXPECT_EQ(config_.NextUserId, 2);
}

TEST_F(UserRegistry, FirstCallerWithAnEmptyRegistryGetsIdOne) {
  dir_.WriteFile("kivuser.dat", "");
  EXPECT_EQ(Lookup("JOHN DOE").user.UserId, 1);
  EXPECT_EQ(dir_.ReadFile("kivuser.dat"), UserBytes("JOHN DOE", 1));
  EXPECT_EQ(SavedConfig().NextUserId, 2);
}

TEST_F(UserRegistry, KnownCallerChangesNothing) {
  const std::string registry = UserBytes("ANN LEE", 4) + UserBytes("JOHN DOE", 9);
  dir_.WriteFile("kivuser.dat", registry);
  WriteNextUserId(10);
  const std::string kiv_dat = dir_.ReadFile("kiv.dat");
  Found result = Lookup("JOHN DOE");
  EXPECT_EQ(result.end, UserLookup::kKnown);
  EXPECT_EQ(result.user, (UserEntry{"JOHN DOE", 9, 0}));
  EXPECT_EQ(dir_.ReadFile("kivuser.dat"), registry);
  EXPECT_EQ(dir_.ReadFile("kiv.dat"), kiv_dat);
}

TEST_F(UserRegistry, NamesCompareExactlyAndTheFirstRecordWins) {
  dir_.WriteFile("kivuser.dat",
                 UserBytes("JOHN DOE", 3) + UserBytes("JOHN DOE", 8) + UserBytes("John Doe", 5));
  EXPECT_EQ(Lookup("JOHN DOE").user.UserId, 3);
  EXPECT_EQ(Lookup("John Doe").user.UserId, 5);
  Found spaced = Lookup("JOHN  DOE");
  EXPECT_EQ(spaced.end, UserLookup::kRegistered);
  EXPECT_EQ(spaced.user.UserId, 1);
}

TEST_F(UserRegistry, NextIdIsReadAfreshAndRoundsFrom65535ToOne) {
  config_.NextUserId = 1;  // stale: another node has registered callers since
  WriteNextUserId(65535);
  EXPECT_EQ(Lookup("LAST ONE").user.UserId, 65535);
  EXPECT_EQ(SavedConfig().NextUserId, 1);
  EXPECT_EQ(Lookup("WRAPPED ROUND").user.UserId, 1);
  EXPECT_EQ(SavedConfig().NextUserId, 2);
  WriteNextUserId(0);  // as an older kiv left it after 65535
  EXPECT_EQ(Lookup("NEVER ZERO").user.UserId, 2);
  EXPECT_EQ(
      dir_.ReadFile("kivuser.dat"),
      UserBytes("LAST ONE", 65535) + UserBytes("WRAPPED ROUND", 1) + UserBytes("NEVER ZERO", 2));
}

// A kiv.dat made afresh, or written back stale, points at ids in use: the new
// caller gets the first id that no record holds and no directory bears.
TEST_F(UserRegistry, NewCallersSkipTakenIdsAndExistingDirectories) {
  const struct {
    uint16_t next;
    uint16_t given;
  } cases[] = {{1, 4}, {3, 4}, {4, 4}, {65535, 4}, {6, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.next);
    const std::string registry = UserBytes("ANN LEE", 1) + UserBytes("BOB RAY", 2) +
                                 UserBytes("OLD ZERO", 0) + UserBytes("MAX ID", 65535);
    dir_.WriteFile("kivuser.dat", registry);
    std::filesystem::create_directories(dir_ / "users/3");  // no record: a stale directory
    std::filesystem::create_directories(dir_ / "users/5");
    WriteNextUserId(c.next);
    Found result = Lookup("NEW CALLER");
    EXPECT_EQ(result.end, UserLookup::kRegistered);
    EXPECT_EQ(result.user.UserId, c.given);
    EXPECT_EQ(dir_.ReadFile("kivuser.dat"), registry + UserBytes("NEW CALLER", c.given));
    EXPECT_EQ(SavedConfig().NextUserId, c.given + 1);
  }
}

TEST_F(UserRegistry, AFullRegistryTurnsNewCallersAwayAndKeepsKnownOnes) {
  std::string registry;
  for (uint32_t id = 1; id < 65535; ++id) registry += UserBytes("CALLER " + std::to_string(id), id);
  dir_.WriteFile("kivuser.dat", registry);
  std::filesystem::create_directories(dir_ / "users/65535");
  WriteNextUserId(17);
  const std::string kiv_dat = dir_.ReadFile("kiv.dat");
  EXPECT_EQ(Lookup("ONE TOO MANY").end, UserLookup::kRegistryFull);
  Found known = Lookup("CALLER 65534");
  EXPECT_EQ(known.end, UserLookup::kKnown);
  EXPECT_EQ(known.user.UserId, 65534);
  EXPECT_EQ(dir_.ReadFile("kivuser.dat"), registry);
  EXPECT_EQ(dir_.ReadFile("kiv.dat"), kiv_dat);
}

TEST_F(UserRegistry, FailsWhenKivDatIsGone) {
  unlink("kiv.dat");
  UserEntry user;
  errno = 0;
  EXPECT_EQ(FindOrRegisterUser("kivuser.dat", "kiv.dat", "JOHN DOE", config_, user),
            UserLookup::kFailed);
  EXPECT_NE(errno, 0);
  EXPECT_EQ(dir_.ReadFile("kivuser.dat"), "");  // no record without an id
}

// Callers registering on several nodes at once each get their own id, and
// one name arriving on two nodes at once gets one record.
TEST_F(UserRegistry, ConcurrentRegistrationsNeverShareAnId) {
  constexpr int kNodes = 8;
  for (int node = 0; node < kNodes; ++node) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ShellConfig config;  // each node loaded kiv.dat before anyone registered
      UserEntry user;
      bool ok = FindOrRegisterUser("kivuser.dat", "kiv.dat", "CALLER " + std::to_string(node),
                                   config, user) == UserLookup::kRegistered &&
                FindOrRegisterUser("kivuser.dat", "kiv.dat", "SAME NAME", config, user) !=
                    UserLookup::kFailed;
      _exit(ok ? 0 : 1);
    }
  }
  for (int node = 0; node < kNodes; ++node) {
    int status = 0;
    wait(&status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string registry = dir_.ReadFile("kivuser.dat");
  ASSERT_EQ(registry.size(), (kNodes + 1) * kUserEntrySize);
  std::set<uint16_t> ids;
  int same_name = 0;
  for (size_t offset = 0; offset < registry.size(); offset += kUserEntrySize) {
    platform::Record record(registry.begin() + offset, registry.begin() + offset + kUserEntrySize);
    UserEntry entry = DecodeUserEntry(record);
    ids.insert(entry.UserId);
    if (entry.UserName == "SAME NAME") ++same_name;
  }
  EXPECT_EQ(same_name, 1);
  EXPECT_EQ(ids.size(), static_cast<size_t>(kNodes + 1));
  EXPECT_EQ(*ids.begin(), 1);
  EXPECT_EQ(*ids.rbegin(), kNodes + 1);
  EXPECT_EQ(SavedConfig().NextUserId, kNodes + 2);
}

// A node finds no record for its caller under the shared lock; before it
// gets the exclusive one, another node registers the same caller. The
// record that node appended is found: the caller keeps one record and id.
TEST_F(UserRegistry, ACallerRegisteredBetweenTheLookAndTheLockIsKnown) {
  std::string registry;
  for (uint32_t id = 1; id <= 3000; ++id) registry += UserBytes("CALLER " + std::to_string(id), id);
  dir_.WriteFile("kivuser.dat", registry);
  WriteNextUserId(3001);

  platform::RecordFile other_node;
  ASSERT_TRUE(other_node.Open("kivuser.dat", kUserEntrySize));
  ASSERT_TRUE(other_node.LockShared());  // holds the exclusive lock off
  Found result;
  std::thread node([&] { result = Lookup("JOHN DOE"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // its look is done
  // What the other node's registration writes.
  platform::Record record = EncodeUserEntry(UserEntry{"JOHN DOE", 3001, 0});
  ASSERT_TRUE(other_node.Append(record));
  WriteNextUserId(3002);
  other_node.Unlock();
  node.join();

  EXPECT_EQ(result.end, UserLookup::kKnown);
  EXPECT_EQ(result.user, (UserEntry{"JOHN DOE", 3001, 0}));
  EXPECT_EQ(dir_.ReadFile("kivuser.dat"), registry + UserBytes("JOHN DOE", 3001));
  EXPECT_EQ(SavedConfig().NextUserId, 3002);
}

}  // namespace
}  // namespace kiv::shell
