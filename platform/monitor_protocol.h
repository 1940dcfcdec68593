// The messages between a running door and a kivmon window or status query,
// over the node's Unix-domain socket. Each goes as a frame: a type byte, a
// 16-bit big-endian payload length, then the payload. The codec is pure data
// in and out; the socket side lives in monitor_server.h and in kivmon.
//
// The decoder is strict: a length above kMonitorMaxPayload, an unknown type,
// a payload of the wrong size for its type or a field out of its range fails
// it for good, because after such a frame nothing that follows can be
// trusted; the owner closes that one connection.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/screen.h"

namespace kiv::platform {

inline constexpr uint8_t kMonitorVersion = 1;
inline constexpr size_t kMonitorMaxPayload = 8192;
inline constexpr std::string_view kMonitorMagic = "KIVMON";
inline constexpr size_t kMonitorMaxKeys = 64;
inline constexpr size_t kMonitorMaxByeReason = 200;

// What a client connects for; the door's own Hello says kDoor.
enum class MonitorPurpose : uint8_t { kDoor = 0, kWindow = 1, kStatus = 2 };

enum class MonitorType : uint8_t {
  kHello = 1,
  kStatus = 2,
  kScreen = 3,
  kRow = 4,
  kCursor = 5,
  kKeys = 6,
  kBell = 7,
  kBye = 8,
};

// The first message each way. A version other than the caller's own is
// decoded all the same, so that the caller can name it in its refusal.
struct MonitorHello {
  uint8_t version = kMonitorVersion;
  MonitorPurpose purpose = MonitorPurpose::kDoor;
  bool operator==(const MonitorHello&) const = default;
};

// Name and activity longer than 255 bytes are cut when encoded.
struct MonitorStatus {
  uint16_t node = 0;
  int32_t seconds_left = 0;
  int32_t idle_seconds = 0;
  std::string name;
  std::string activity;  // "at the prompt", "download FOO.ZIP 42%", "chat", ...
  bool operator==(const MonitorStatus&) const = default;
};

// The whole screen, row-major.
struct MonitorScreen {
  std::array<Cell, kScreenColumns * kScreenRows> cells{};
  bool operator==(const MonitorScreen&) const = default;
};

struct MonitorRow {
  uint8_t row = 1;  // 1..25
  std::array<Cell, kScreenColumns> cells{};
  bool operator==(const MonitorRow&) const = default;
};

struct MonitorCursor {
  uint8_t column = 1;  // 1..80
  uint8_t row = 1;     // 1..25
  bool visible = true;
  bool operator==(const MonitorCursor&) const = default;
};

// DOS key codes as the local keyboard gives them: an extended key is 0 and
// then its scan code (F1..F10 are 59..68). More than kMonitorMaxKeys bytes
// are encoded as several frames; none at all as no frame.
struct MonitorKeys {
  std::string keys;
  bool operator==(const MonitorKeys&) const = default;
};

struct MonitorBell {
  bool operator==(const MonitorBell&) const = default;
};

// Why the door closes the connection, UTF-8; cut at a character boundary to
// kMonitorMaxByeReason bytes when encoded.
struct MonitorBye {
  std::string reason;
  bool operator==(const MonitorBye&) const = default;
};

using MonitorMessage = std::variant<MonitorHello, MonitorStatus, MonitorScreen, MonitorRow,
                                    MonitorCursor, MonitorKeys, MonitorBell, MonitorBye>;

// The message's frame(s), ready to write.
std::vector<uint8_t> EncodeMonitorMessage(const MonitorMessage& message);

// Takes a connection's bytes as they arrive, cut anywhere, and gives back the
// messages in order.
class MonitorDecoder {
 public:
  void Feed(std::span<const uint8_t> bytes);
  // The next whole message; none while a frame is incomplete or once failed.
  std::optional<MonitorMessage> Next();
  bool failed() const { return failed_; }

 private:
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;  // first byte of buffer_ not yet decoded
  bool failed_ = false;
};

}  // namespace kiv::platform
