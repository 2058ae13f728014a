/*
 * Feeds a reassembler byte streams cut at awkward points and checks the frames that come out, the
 * bytes reported as dropped and the bytes still held. Helpers build the streams and cut them into
 * reads, and a table pairs the reads with the results expected. The reads of a case must go to one
 * reassembler in stream order, because a frame begun in one read is finished from a later one.
 */
#include "tools/tavelo_sim/frame_reassembler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tavelo_sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Heartbeat() {
  Bytes b(24, 0);
  // The header is two little-endian 16-bit values, id then length: 01 63 is 0x6301, and 18 00 is
  // 24, which counts the header too.
  b[0] = 0x01; b[1] = 0x63; b[2] = 0x18;
  return b;
}

// A signal-activity record: length field 453, count at 451, text behind the record.
Bytes Record(std::uint16_t count) {
  Bytes b(453 + count, 'T');
  std::fill(b.begin(), b.begin() + 453, 0);
  // C5 01 is 453, so the length field leaves the text out and the count must be added to find the
  // frame's end.
  b[0] = 0x09; b[1] = 0x83; b[2] = 0xC5; b[3] = 0x01;
  // Low byte first: a count of 300 is stored as 2C 01.
  b[451] = static_cast<std::uint8_t>(count);
  b[452] = static_cast<std::uint8_t>(count >> 8);
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Cuts `stream` into pieces of the given sizes; the last piece takes the rest.
std::vector<Bytes> Pieces(const Bytes& stream, std::vector<std::size_t> sizes) {
  std::vector<Bytes> out;
  std::size_t at = 0;
  for (std::size_t size : sizes) {
    // The sizes must not add up to more than the stream holds, or these iterators run past its
    // end.
    out.emplace_back(stream.begin() + at, stream.begin() + at + size);
    at += size;
  }
  out.emplace_back(stream.begin() + at, stream.end());
  return out;
}

std::vector<Bytes> OneByteAtATime(const Bytes& stream) {
  std::vector<Bytes> out;
  for (auto b : stream) out.push_back({b});
  return out;
}

struct ReassemblyCase {
  const char* name;
  std::vector<Bytes> reads;
  std::vector<std::uint16_t> ids;
  std::vector<std::size_t> sizes;
  std::size_t dropped;
  std::size_t pending;
};

const Bytes kThree = {0x22, 0x61, 0x04, 0x00, 0x23, 0x61, 0x04, 0x00, 0x25, 0x61, 0x04, 0x00};

// RecordCountArrivesLast cuts inside the count: the first 452 bytes end with its low byte 2C, the
// next read brings the high byte 01, and 453 + 300 gives the 753-byte frame. In
// LengthBelowFourDropsTheRest the second header claims 2 bytes, so its 4 bytes and the 4 good ones
// behind it are dropped, 8 together.
const ReassemblyCase kCases[] = {
    {"ThreeBackToBackInOneRead", {kThree}, {0x6122, 0x6123, 0x6125}, {4, 4, 4}, 0, 0},
    {"HeartbeatOneByteAtATime", OneByteAtATime(Heartbeat()), {0x6301}, {24}, 0, 0},
    {"HeaderSplitAcrossReads", Pieces(Cat({Heartbeat(), Heartbeat()}), {2, 25}), {0x6301, 0x6301}, {24, 24}, 0, 0},
    {"RecordStepsOverItsText", {Cat({Record(5), Heartbeat()})}, {0x8309, 0x6301}, {458, 24}, 0, 0},
    {"RecordCountArrivesLast", Pieces(Cat({Record(300), Heartbeat()}), {452, 1, 100}), {0x8309, 0x6301}, {753, 24}, 0, 0},
    {"RecordWithoutText", {Record(0)}, {0x8309}, {453}, 0, 0},
    {"PartialFrameIsHeld", {Pieces(Heartbeat(), {10})[0]}, {}, {}, 0, 10},
    {"LengthBelowFourDropsTheRest", {{0x22, 0x61, 0x04, 0x00, 0x23, 0x61, 0x02, 0x00, 0x25, 0x61, 0x04, 0x00}}, {0x6122}, {4}, 8, 0},
    {"LengthZeroDropsTheRest", {{0x01, 0x63, 0x00, 0x00, 0xAA}}, {}, {}, 5, 0},
    {"AfterADropTheNextReadStartsAHeader", {{0x01, 0x63, 0x00, 0x00}, kThree}, {0x6122, 0x6123, 0x6125}, {4, 4, 4}, 4, 0},
};

class ReassemblyTest : public testing::TestWithParam<ReassemblyCase> {};

TEST_P(ReassemblyTest, YieldsWholeFramesInStreamOrder) {
  const ReassemblyCase& c = GetParam();
  CFrameReassembler reassembler;
  std::vector<std::uint16_t> ids;
  std::vector<std::size_t> sizes;
  std::size_t dropped = 0;
  for (const Bytes& read : c.reads) {
    dropped += reassembler.Feed(read, [&](std::span<const std::uint8_t> frame) {
      ids.push_back(static_cast<std::uint16_t>(frame[0] | frame[1] << 8));
      sizes.push_back(frame.size());
    });
  }
  EXPECT_EQ(ids, c.ids);
  EXPECT_EQ(sizes, c.sizes);
  EXPECT_EQ(dropped, c.dropped);
  EXPECT_EQ(reassembler.Pending(), c.pending);
}

INSTANTIATE_TEST_SUITE_P(Streams, ReassemblyTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReassemblyTest, FrameBytesAreTheStreamBytes) {
  // The reads are 100, 300, 55 and 25 bytes, so the last one holds the record's final text byte
  // and the whole heartbeat.
  const Bytes stream = Cat({Record(3), Heartbeat()});
  CFrameReassembler reassembler;
  Bytes joined;
  for (const Bytes& read : Pieces(stream, {100, 300, 55})) {
    reassembler.Feed(read, [&](std::span<const std::uint8_t> frame) {
      joined.insert(joined.end(), frame.begin(), frame.end());
    });
  }
  EXPECT_EQ(joined, stream);
}

}  // namespace
}  // namespace tavelo_sim
