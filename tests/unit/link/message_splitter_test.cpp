// Cutting Tavelo's stream into messages, one table row per way the receives can fall: each
// row gives the receives in order (as the listener hands them over) and what must come out,
// the messages whole with their byte counts and the reports in order.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "link/message_splitter.h"
#include "tests/support/recording_reporter.h"
#include "tests/support/tavelo_frames.h"
#include "wire/message_header.h"

namespace {

using test_support::MakeBlock;
using Bytes = std::vector<std::uint8_t>;

struct Delivered {
  std::uint16_t id = 0;
  Bytes bytes;  // byteCount bytes from the handed-on address

  friend bool operator==(const Delivered&, const Delivered&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Delivered& m) {
    return out << std::hex << "id " << m.id << std::dec << ", " << m.bytes.size() << " bytes";
  }
};

// A message whose body counts up from seed, so that a byte out of place shows.
Bytes Message(std::uint16_t id, std::size_t size, std::uint8_t seed = 1) {
  Bytes block = MakeBlock(id, size);
  for (std::size_t i = kMessageHeaderSize; i < size; ++i) block[i] = static_cast<std::uint8_t>(seed + i);
  return block;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t to) { return {bytes.begin() + from, bytes.begin() + to}; }

// The bytes cut into receives of at most size bytes each.
std::vector<Bytes> Pieces(const Bytes& bytes, std::size_t size) {
  std::vector<Bytes> pieces;
  for (std::size_t from = 0; from < bytes.size(); from += size) {
    pieces.push_back(Slice(bytes, from, std::min(bytes.size(), from + size)));
  }
  return pieces;
}

Delivered D(const Bytes& message) { return {ReadMessageHeader(message.data()).id, message}; }

struct SplitCase {
  std::string name;
  std::vector<Bytes> receives;
  bool closeAfter;  // the connection ends after the last receive (Finish)
  std::vector<Delivered> messages;
  std::vector<ReportLine> reports;
};

void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.name; }

const Bytes kA = Message(0x6122, 4);
const Bytes kB = Message(0x6123, 10, 0x20);
const Bytes kC = Message(0x6125, 100, 0x40);
const Bytes kSessionTime = {0x01, 0x63, 0x18, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const Bytes kLargest = Message(0x8309, kMaxMessageSize, 0x11);

std::vector<SplitCase> SplitCases() {
  std::vector<SplitCase> cases = {
      {"ThreeBackToBackInOneReceive", {Concat({kA, kB, kC})}, false, {D(kA), D(kB), D(kC)}, {}},
      {"ExactlyOneMessage", {kSessionTime}, false, {{0x6301, kSessionTime}}, {}},
      {"StraddlesTwoReceives", {Concat({kA, Slice(kC, 0, 30)}), Concat({Slice(kC, 30, 100), kB})}, false,
       {D(kA), D(kC), D(kB)}, {}},
      {"StraddlesThreeReceives",
       {Concat({kB, Slice(kC, 0, 10)}), Slice(kC, 10, 60), Concat({Slice(kC, 60, 100), kA})}, false,
       {D(kB), D(kC), D(kA)}, {}},
      {"LargestMessageAcrossTwoFullReceives",
       {Slice(kLargest, 0, kReceiveBufferSize), Concat({Slice(kLargest, kReceiveBufferSize, kMaxMessageSize), kA})},
       false, {D(kLargest), D(kA)}, {}},
      {"LargestMessageAcrossManySmallReceives", Pieces(Concat({kLargest, kB}), 1000), false, {D(kLargest), D(kB)}, {}},
      {"HeaderSplitAfterOneByte", {Concat({kA, Slice(kC, 0, 1)}), Slice(kC, 1, 100)}, false, {D(kA), D(kC)}, {}},
      {"HeaderSplitAfterThreeBytes", {Slice(kSessionTime, 0, 3), Slice(kSessionTime, 3, 24)}, false,
       {{0x6301, kSessionTime}}, {}},
      {"HeaderInFourReceives", Pieces(Concat({kB, kA}), 1), false, {D(kB), D(kA)}, {}},
      {"LengthBelowFourDropsTheRestOfTheReceive",
       {Concat({kA, {0x22, 0x61, 0x02, 0x00}, kB}), kC}, false, {D(kA), D(kC)},
       {{"Dropped 14 bytes from Tavelo: invalid message length 2", 0}}},
      {"LengthZeroAtTheStartOfAReceive", {Concat({{0x00, 0x00, 0x00, 0x00, 0xAA}, kA}), kB}, false, {D(kB)},
       {{"Dropped 9 bytes from Tavelo: invalid message length 0", 0}}},
      {"LengthBelowFourInAHeaderSplitAcrossReceives", {{0x22, 0x61}, Concat({{0x03, 0x00}, kA}), kB}, false, {D(kB)},
       {{"Dropped 8 bytes from Tavelo: invalid message length 3", 0}}},
      {"ClosedMidMessage", {Concat({kA, Slice(kC, 0, 14)})}, true, {D(kA)},
       {{"Dropped incomplete Tavelo message 6125: 14 of 100 bytes", 0}}},
      {"ClosedMidLargestMessage", {Slice(kLargest, 0, kReceiveBufferSize)}, true, {},
       {{"Dropped incomplete Tavelo message 8309: 50000 of 65535 bytes", 0}}},
      {"ClosedMidHeader", {Concat({kB, {0x01, 0x63}})}, true, {D(kB)},
       {{"Dropped incomplete Tavelo message 6301: 2 of 4 bytes", 0}}},
      {"ClosedBetweenMessages", {Concat({kA, kB})}, true, {D(kA), D(kB)}, {}},
  };
  return cases;
}

class MessageSplitterTest : public testing::TestWithParam<SplitCase> {};

TEST_P(MessageSplitterTest, HandsOnWholeMessagesInStreamOrder) {
  const SplitCase& c = GetParam();
  CRecordingReporter reporter;
  std::vector<Delivered> delivered;
  CMessageSplitter splitter(reporter, [&](std::uint16_t id, const std::uint8_t* message, std::size_t byteCount) {
    delivered.push_back({id, Bytes(message, message + byteCount)});
  });
  for (const Bytes& receive : c.receives) splitter.Feed(receive.data(), receive.size());
  if (c.closeAfter) {
    splitter.Finish();
    EXPECT_EQ(splitter.Pending(), 0u);
  }
  EXPECT_EQ(delivered, c.messages);
  EXPECT_EQ(reporter.Lines(), c.reports);
}

INSTANTIATE_TEST_SUITE_P(Receives, MessageSplitterTest, testing::ValuesIn(SplitCases()),
                         [](const testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

// The listener's buffer is large; a message that lies wholly within one receive is read in
// place there rather than copied.
TEST(MessageSplitterInPlaceTest, WholeMessagesAreHandedOnAtTheirOffsetInTheReceive) {
  CRecordingReporter reporter;
  const Bytes receive = Concat({kA, kB, kC});
  std::vector<const std::uint8_t*> addresses;
  CMessageSplitter splitter(reporter, [&](std::uint16_t, const std::uint8_t* message, std::size_t) {
    addresses.push_back(message);
  });
  splitter.Feed(receive.data(), receive.size());
  const std::vector<const std::uint8_t*> expected = {receive.data(), receive.data() + kA.size(),
                                                     receive.data() + kA.size() + kB.size()};
  EXPECT_EQ(addresses, expected);
}

// A gathered message is followed by zeros in the splitter's buffer, as an in-place one is by
// the cleared receive buffer, even after a longer message was gathered there before.
TEST(MessageSplitterInPlaceTest, GatheredMessageIsFollowedByZeros) {
  CRecordingReporter reporter;
  std::vector<Bytes> tails;
  CMessageSplitter splitter(reporter, [&](std::uint16_t, const std::uint8_t* message, std::size_t byteCount) {
    tails.emplace_back(message + byteCount, message + byteCount + 16);
  });
  for (const Bytes& message : {kC, kB}) {
    splitter.Feed(message.data(), 5);
    splitter.Feed(message.data() + 5, message.size() - 5);
  }
  ASSERT_EQ(tails.size(), 2u);
  EXPECT_EQ(tails[1], Bytes(16, 0));
}

TEST(MessageSplitterResetTest, ResetForgetsAPartialMessageWithoutAReport) {
  CRecordingReporter reporter;
  std::vector<std::uint16_t> ids;
  CMessageSplitter splitter(reporter, [&](std::uint16_t id, const std::uint8_t*, std::size_t) { ids.push_back(id); });
  splitter.Feed(kC.data(), 50);
  splitter.Reset();
  splitter.Feed(kA.data(), kA.size());
  splitter.Finish();
  EXPECT_EQ(ids, std::vector<std::uint16_t>{0x6122});
  EXPECT_TRUE(reporter.Lines().empty());
}

}  // namespace
