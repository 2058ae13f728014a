/*
 * Checks the one-line JSON form of recorded frames in both directions, the reader for a whole file
 * of such lines, and the step that turns records into a replay. Make gives its records one fixed
 * time, so the tests vary the monotonic time, kind, frame and peer. The replay takes its offsets
 * from the session record that opens the list.
 */
#include "tools/tavelo_sim/frame_record.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tavelo_sim {
namespace {

using Kind = FrameRecord::Kind;

FrameRecord Make(Kind kind, std::int64_t mono, std::vector<std::uint8_t> frame = {}, std::string peer = {}) {
  FrameRecord r;
  r.time = "2026-12-24T06:40:01.605+00:00";
  r.monoNs = mono;
  r.kind = kind;
  r.frame = std::move(frame);
  r.peer = std::move(peer);
  return r;
}

TEST(FrameRecordTest, LinesAreTheDocumentedFormatAndReadBackTheSame) {
  struct Case {
    FrameRecord record;
    const char* line;
  } cases[] = {
      {Make(Kind::kSession, 5, {}, "127.0.0.1:40312"),
       R"({"t":"2026-12-24T06:40:01.605+00:00","mono_ns":5,"dir":"session","peer":"127.0.0.1:40312"})"},
      {Make(Kind::kRx, 6, {0x01, 0x63, 0x18, 0x00}),
       R"({"t":"2026-12-24T06:40:01.605+00:00","mono_ns":6,"dir":"rx","frame_hex":"01631800"})"},
      {Make(Kind::kTx, 7, {0x04, 0x91, 0x08, 0x00, 0x01, 0x00, 0x00, 0xFF}),
       R"({"t":"2026-12-24T06:40:01.605+00:00","mono_ns":7,"dir":"tx","frame_hex":"04910800010000FF"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The writer ends the line with a newline, while the parser is given the line without it.
    EXPECT_EQ(FrameRecordLine(c.record), std::string(c.line) + "\n");
    FrameRecordParse parsed = ParseFrameRecordLine(c.line);
    // ASSERT stops the test on a refused line, since the checks below dereference the record.
    ASSERT_TRUE(parsed.record) << parsed.error;
    EXPECT_EQ(parsed.record->kind, c.record.kind);
    EXPECT_EQ(parsed.record->monoNs, c.record.monoNs);
    EXPECT_EQ(parsed.record->frame, c.record.frame);
    EXPECT_EQ(parsed.record->peer, c.record.peer);
    EXPECT_EQ(parsed.record->time, c.record.time);
  }
}

TEST(FrameRecordTest, MalformedLinesAreRefusedWithTheReason) {
  // The error need only contain the given part, so the wording around it can change. An empty
  // frame is refused, as is an odd digit count such as 049.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"mono_ns":1,"dir":"tx","frame_hex":"0491)", "not JSON"},
      {R"({"dir":"tx","frame_hex":"04910800"})", "\"mono_ns\""},
      {R"({"mono_ns":1,"frame_hex":"04910800"})", "\"dir\""},
      {R"({"mono_ns":1,"dir":"both","frame_hex":"04910800"})", "none of session, rx, tx"},
      {R"({"mono_ns":1,"dir":"tx"})", "\"frame_hex\""},
      {R"({"mono_ns":1,"dir":"tx","frame_hex":"049"})", "not pairs of hex digits"},
      {R"({"mono_ns":1,"dir":"rx","frame_hex":""})", "empty"},
  };
  for (const auto& [line, reason] : cases) {
    SCOPED_TRACE(line);
    FrameRecordParse parsed = ParseFrameRecordLine(line);
    EXPECT_FALSE(parsed.record);
    EXPECT_NE(parsed.error.find(reason), std::string::npos) << parsed.error;
  }
  std::istringstream file(R"({"mono_ns":9,"dir":"rx","frame_hex":"01631800"})"
                          "\n\n"
                          R"({"mono_ns":8,"dir":"rx","frame_hex":"01631800"})"
                          "\n");
  std::vector<FrameRecord> records;
  std::optional<FrameRecordFileError> error = ReadFrameRecords(file, records);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->line, 3u);
  EXPECT_EQ(records.size(), 1u);
}

TEST(FrameRecordTest, TheReplayIsTheFirstSessionsTxFramesTimedFromItsStart) {
  const std::vector<FrameRecord> records = {
      Make(Kind::kSession, 1'000, {}, "127.0.0.1:1"),
      Make(Kind::kRx, 1'500, {0x03, 0x91, 0x14, 0x00}),
      Make(Kind::kTx, 3'000, {0x04, 0x91, 0x08, 0x00}),
      Make(Kind::kTx, 3'000, {0x01, 0x61, 0x06, 0x00}),
      Make(Kind::kRx, 4'000, {0x01, 0x63, 0x18, 0x00}),
      Make(Kind::kTx, 9'000, {0x02, 0x61, 0x04, 0x00}),
      Make(Kind::kSession, 20'000, {}, "127.0.0.1:2"),
      Make(Kind::kTx, 21'000, {0x04, 0x91, 0x08, 0x00}),
  };
  // Offsets run from the session record at 1,000: the tx frames at 3,000 give 2,000 and the one at
  // 9,000 gives 8,000. Frames with equal times keep their order, rx frames are left out, and the
  // second session record ends the replay before the tx at 21,000.
  const std::vector<ReplayStep> steps = ReplayOfFirstSession(records);
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].offsetNs, 2'000);
  EXPECT_EQ(steps[0].frame, records[2].frame);
  EXPECT_EQ(steps[1].offsetNs, 2'000);
  EXPECT_EQ(steps[1].frame, records[3].frame);
  EXPECT_EQ(steps[2].offsetNs, 8'000);
  EXPECT_EQ(steps[2].frame, records[5].frame);
}

}  // namespace
}  // namespace tavelo_sim
