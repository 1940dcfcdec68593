#include "platform/monitor_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/param_name.h"

namespace kiv::platform {
namespace {

using Bytes = std::vector<uint8_t>;

MonitorScreen PatternScreen() {
  MonitorScreen s;
  for (size_t i = 0; i < s.cells.size(); ++i)
    s.cells[i] = {static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 13 + 1)};
  return s;
}

MonitorRow PatternRow(uint8_t row) {
  MonitorRow r;
  r.row = row;
  for (size_t i = 0; i < r.cells.size(); ++i)
    r.cells[i] = {static_cast<uint8_t>(0xFF - i), static_cast<uint8_t>(i)};
  return r;
}

std::vector<MonitorMessage> Decode(const Bytes& stream, MonitorDecoder& decoder) {
  decoder.Feed(stream);
  std::vector<MonitorMessage> out;
  while (auto m = decoder.Next()) out.push_back(*m);
  return out;
}

struct RoundTrip {
  const char* name;
  MonitorMessage message;
};

class MonitorRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Each message comes back equal however its frame is cut: in two at every
// byte, and followed by a second frame in the same stream.
TEST_P(MonitorRoundTrip, SurvivesEverySplit) {
  const MonitorMessage& message = GetParam().message;
  Bytes frame = EncodeMonitorMessage(message);
  for (size_t cut = 0; cut <= frame.size(); ++cut) {
    MonitorDecoder decoder;
    std::vector<MonitorMessage> got;
    for (Bytes part :
         {Bytes(frame.begin(), frame.begin() + cut), Bytes(frame.begin() + cut, frame.end())}) {
      auto more = Decode(part, decoder);
      got.insert(got.end(), more.begin(), more.end());
    }
    ASSERT_EQ(got.size(), 1u) << "cut at " << cut;
    EXPECT_EQ(got[0], message) << "cut at " << cut;
    EXPECT_FALSE(decoder.failed());
  }
  Bytes twice = frame;
  twice.insert(twice.end(), frame.begin(), frame.end());
  MonitorDecoder decoder;
  EXPECT_EQ(Decode(twice, decoder), (std::vector{message, message}));
}

INSTANTIATE_TEST_SUITE_P(
    Messages, MonitorRoundTrip,
    ::testing::Values(
        RoundTrip{"WindowHello", MonitorHello{kMonitorVersion, MonitorPurpose::kWindow}},
        RoundTrip{"DoorHello", MonitorHello{}},
        // Another version decodes, for the caller to compare and refuse.
        RoundTrip{"FutureHello", MonitorHello{2, MonitorPurpose::kStatus}},
        RoundTrip{"Status", MonitorStatus{7, 3599, 12, "Ann Sysop", "download FOO.ZIP 42%"}},
        RoundTrip{"StatusNegativeAndEmpty", MonitorStatus{65535, -5, 0, "", ""}},
        RoundTrip{"Screen", PatternScreen()}, RoundTrip{"FirstRow", PatternRow(1)},
        RoundTrip{"LastRow", PatternRow(25)}, RoundTrip{"Cursor", MonitorCursor{80, 25, false}},
        RoundTrip{"ExtendedKeys", MonitorKeys{std::string("\0;a\x1b", 4)}},
        RoundTrip{"Bell", MonitorBell{}}, RoundTrip{"Bye", MonitorBye{"session ended"}}),
    kiv::testing::ParamName());

TEST(MonitorEncode, PutsTheFieldsWhereTheWireHasThem) {
  EXPECT_EQ(EncodeMonitorMessage(MonitorHello{1, MonitorPurpose::kWindow}),
            (Bytes{1, 0, 8, 'K', 'I', 'V', 'M', 'O', 'N', 1, 1}));
  EXPECT_EQ(EncodeMonitorMessage(MonitorStatus{0x0102, -2, 0x01020304, "A", "bc"}),
            (Bytes{2, 0, 15, 1, 2, 0xFF, 0xFF, 0xFF, 0xFE, 1, 2, 3, 4, 1, 'A', 2, 'b', 'c'}));
  EXPECT_EQ(EncodeMonitorMessage(MonitorCursor{3, 4, true}), (Bytes{5, 0, 3, 3, 4, 1}));
  Bytes screen = EncodeMonitorMessage(PatternScreen());
  ASSERT_EQ(screen.size(), 3u + 4000u);
  EXPECT_EQ(screen[1] << 8 | screen[2], 4000);
  // Row 2, column 1 of the pattern: cell 80.
  EXPECT_EQ(screen[3 + 160], static_cast<uint8_t>(80 * 7));
  EXPECT_EQ(screen[3 + 161], static_cast<uint8_t>(80 * 13 + 1));
}

// Fields longer than the wire allows are cut; many keys become several frames.
TEST(MonitorEncode, CutsAndSplitsWhatDoesNotFit) {
  MonitorDecoder decoder;
  auto status =
      Decode(EncodeMonitorMessage(MonitorStatus{1, 0, 0, std::string(300, 'n'), "x"}), decoder);
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(std::get<MonitorStatus>(status[0]).name, std::string(255, 'n'));

  std::string keys(150, 'k');
  auto frames = Decode(EncodeMonitorMessage(MonitorKeys{keys}), decoder);
  ASSERT_EQ(frames.size(), 3u);
  std::string joined;
  for (const auto& f : frames) joined += std::get<MonitorKeys>(f).keys;
  EXPECT_EQ(joined, keys);
  EXPECT_TRUE(EncodeMonitorMessage(MonitorKeys{}).empty());

  // 199 ASCII bytes and a two-byte character: the character goes whole.
  std::string reason = std::string(199, 'r') + "\xC3\xA9";
  auto bye = Decode(EncodeMonitorMessage(MonitorBye{reason}), decoder);
  ASSERT_EQ(bye.size(), 1u);
  EXPECT_EQ(std::get<MonitorBye>(bye[0]).reason, std::string(199, 'r'));
  EXPECT_FALSE(decoder.failed());
}

Bytes Frame(uint8_t type, Bytes payload) {
  Bytes out{type, static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

struct Bad {
  const char* name;
  Bytes stream;
};

class MonitorBadFrame : public ::testing::TestWithParam<Bad> {};

// A bad frame fails the decoder for good: the good frame behind it is not
// given, nor anything fed later.
TEST_P(MonitorBadFrame, FailsTheDecoderForGood) {
  MonitorDecoder decoder;
  Bytes bell = EncodeMonitorMessage(MonitorBell{});
  Bytes stream = bell;
  stream.insert(stream.end(), GetParam().stream.begin(), GetParam().stream.end());
  stream.insert(stream.end(), bell.begin(), bell.end());
  EXPECT_EQ(Decode(stream, decoder).size(), 1u);
  EXPECT_TRUE(decoder.failed());
  EXPECT_TRUE(Decode(bell, decoder).empty());
}

Bytes Hello(std::string magic, uint8_t purpose) {
  Bytes p(magic.begin(), magic.end());
  p.push_back(kMonitorVersion);
  p.push_back(purpose);
  return Frame(1, p);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, MonitorBadFrame,
    ::testing::Values(
        Bad{"UnknownTypeZero", Frame(0, {})},
        Bad{"UnknownTypeNine", Frame(9, {})},
        Bad{"OversizedLength", Frame(6, Bytes(kMonitorMaxPayload + 1, 'k'))},
        Bad{"HelloShort", Frame(1, {'K', 'I', 'V', 'M', 'O', 'N', 1})},
        Bad{"HelloWrongMagic", Hello("KIVMOM", 1)},
        Bad{"HelloUnknownPurpose", Hello("KIVMON", 3)},
        Bad{"StatusNameOverrunsPayload", Frame(2, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 5, 'a', 0})},
        Bad{"StatusTrailingByte", Frame(2, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        Bad{"ScreenShort", Frame(3, Bytes(3999, 0))},
        Bad{"RowLong", Frame(4, Bytes(162, 1))},
        Bad{"RowZero", Frame(4, Bytes(161, 0))},
        Bad{"RowTwentySix", [] {
              Bytes p(161, 0);
              p[0] = 26;
              return Frame(4, p);
            }()},
        Bad{"CursorColumnZero", Frame(5, {0, 1, 1})},
        Bad{"CursorVisibleTwo", Frame(5, {1, 1, 2})},
        Bad{"CursorLong", Frame(5, {1, 1, 1, 1})},
        Bad{"KeysEmpty", Frame(6, {})},
        Bad{"KeysSixtyFive", Frame(6, Bytes(65, 'k'))},
        Bad{"BellWithPayload", Frame(7, {0})},
        Bad{"ByeTooLong", Frame(8, Bytes(201, 'b'))}),
    kiv::testing::ParamName());

// An oversized header is refused at once, before its payload comes.
TEST(MonitorDecoder, RefusesAnOversizedHeaderAlone) {
  MonitorDecoder decoder;
  EXPECT_TRUE(Decode({6, 0x20, 0x01}, decoder).empty());
  EXPECT_TRUE(decoder.failed());
}

}  // namespace
}  // namespace kiv::platform
