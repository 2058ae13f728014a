/*
 * Checks the helpers that record lines share: reading the time and monotonic fields, writing them
 * back as the opening of a line, and decoding a hex member. Two tables list lines with the error
 * expected, and a row without an error is one that must be read. On failure both readers give back
 * an empty optional with the reason beside it.
 */
#include "tools/common/record_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The refusals of the fields every record line shares, as the replaying tools print them
// after the file's name and the line's number.
struct StartCase {
  const char* name;
  const char* line;
  const char* error;  // "" when the line is taken
};

// "t" may be left out but must be a string when present; "mono_ns" is required and may be
// negative. The first row's value needs more than 32 bits.
const StartCase kStartCases[] = {
    {"TimeAndMono", R"({"t":"2026-12-24T06:40:01.605+00:00","mono_ns":81234567890123,"x":1})", ""},
    {"NoTime", R"({"mono_ns":-3})", ""},
    {"NotJson", "mono_ns 1", "not JSON: "},
    {"Array", "[1]", "not a JSON object"},
    {"TimeNumber", R"({"t":5,"mono_ns":1})", "\"t\" is not a string"},
    {"NoMono", R"({"t":""})", "\"mono_ns\" is missing or not an integer"},
    {"MonoText", R"({"mono_ns":"1"})", "\"mono_ns\" is missing or not an integer"},
};

TEST(RecordLineTest, TheSharedFieldsAreReadOrTheLineRefusedWithTheReason) {
  for (const StartCase& c : kStartCases) {
    SCOPED_TRACE(c.name);
    RecordLineStartParse parsed = ParseRecordLineStart(c.line);
    if (*c.error == '\0') {
      ASSERT_TRUE(parsed.start) << parsed.error;
      // The parsed object stays reachable through start, so a caller can read its own members from
      // it.
      EXPECT_NE(FindMember(parsed.start->Object(), "mono_ns"), nullptr);
    } else {
      EXPECT_FALSE(parsed.start);
      // The JSON reader's own reason follows "not JSON: ".
      const std::string expected = c.error;
      // A trailing blank in the table marks a prefix, so just the first 10 characters are
      // compared; the other errors must match in full.
      if (expected.back() == ' ') {
        EXPECT_EQ(parsed.error.substr(0, expected.size()), expected);
      } else {
        EXPECT_EQ(parsed.error, expected);
      }
    }
  }
  RecordLineStartParse parsed = ParseRecordLineStart(kStartCases[0].line);
  ASSERT_TRUE(parsed.start);
  EXPECT_EQ(parsed.start->time, "2026-12-24T06:40:01.605+00:00");
  EXPECT_EQ(parsed.start->monoNs, 81234567890123);
  // The opening carries no closing brace, so further members can follow; the test adds one to get
  // a whole object.
  EXPECT_EQ(RecordLineOpening(parsed.start->time, parsed.start->monoNs) + "}",
            R"({"t":"2026-12-24T06:40:01.605+00:00","mono_ns":81234567890123})");
}

struct HexCase {
  const char* name;
  const char* line;
  std::vector<std::uint8_t> bytes;
  const char* error;  // "" when the bytes are read
};

// An empty string is good and gives zero bytes, unlike a missing member. Both letter cases are
// taken, but 049 leaves a digit over and a blank between pairs is refused.
const HexCase kHexCases[] = {
    {"Upper", R"({"b_hex":"0491FF"})", {0x04, 0x91, 0xFF}, ""},
    {"Lower", R"({"b_hex":"0a0b"})", {0x0A, 0x0B}, ""},
    {"Empty", R"({"b_hex":""})", {}, ""},
    {"Missing", R"({"c_hex":"00"})", {}, "\"b_hex\" is missing or not a string"},
    {"Number", R"({"b_hex":4})", {}, "\"b_hex\" is missing or not a string"},
    {"Odd", R"({"b_hex":"049"})", {}, "\"b_hex\" is not pairs of hex digits"},
    {"Blank", R"({"b_hex":"04 91"})", {}, "\"b_hex\" is not pairs of hex digits"},
    {"NotHex", R"({"b_hex":"0G"})", {}, "\"b_hex\" is not pairs of hex digits"},
};

TEST(RecordLineTest, AHexMemberGivesItsBytesOrWhyNot) {
  for (const HexCase& c : kHexCases) {
    SCOPED_TRACE(c.name);
    const JsonParse json = ParseJson(c.line);
    ASSERT_TRUE(json.value && json.value->AsObject());
    std::string error;
    const std::optional<std::vector<std::uint8_t>> bytes = ReadHexMember(*json.value->AsObject(), "b_hex", &error);
    if (*c.error == '\0') {
      ASSERT_TRUE(bytes) << error;
      EXPECT_EQ(*bytes, c.bytes);
    } else {
      EXPECT_FALSE(bytes);
      EXPECT_EQ(error, c.error);
    }
  }
}

}  // namespace
