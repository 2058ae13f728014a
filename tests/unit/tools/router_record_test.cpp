/*
 * Checks the text form of router records: one JSON object per line, written and read back, with
 * bad lines refused and a whole file read in order. Record builds test records with a fixed time
 * and mono_ns, and Same compares them field by field. Refusals are tested first on single lines
 * and then through the file reader, which adds the line number and the rule that mono_ns must not
 * go back.
 */
#include "tools/common/router_record.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Headers are a list of pairs, and a header holds a list of values, so the order of headers and
// repeated values can be checked.
RouterRecord Record(std::string subject, std::vector<std::pair<std::string, std::vector<std::string>>> headers,
                    std::vector<std::uint8_t> payload) {
  RouterRecord r;
  r.time = "2026-12-24T06:40:01.605+00:00";
  r.monoNs = 81234567890123;
  r.subject = std::move(subject);
  r.headers = std::move(headers);
  r.payload = std::move(payload);
  return r;
}

bool Same(const RouterRecord& a, const RouterRecord& b) {
  // A field added to RouterRecord has to be added here too, or the round-trip test will not notice
  // its loss.
  return a.time == b.time && a.monoNs == b.monoNs && a.subject == b.subject && a.headers == b.headers &&
         a.payload == b.payload;
}

TEST(RouterRecordTest, TheLineIsTheDocumentedFormat) {
  const RouterRecord r =
      Record("corvale.router.6123", {{"Corvale-Sender", {"7"}}, {"Corvale-Call", {"submit"}}}, {0x23, 0x61, 0x04, 0x00});
  // Pins the member order as well as the text; a header with a single value is written as a plain
  // string, not as a list.
  EXPECT_EQ(RouterRecordLine(r),
            R"({"t":"2026-12-24T06:40:01.605+00:00","mono_ns":81234567890123,"subject":"corvale.router.6123",)"
            R"("headers":{"Corvale-Sender":"7","Corvale-Call":"submit"},"payload_hex":"23610400"})"
            "\n");
}

struct RoundTripCase {
  const char* name;
  RouterRecord record;
};

TEST(RouterRecordTest, PrintedLinesReadBackTheSame) {
  // The 256 byte values make 512 hex digits, so an error in one digit pair shows up.
  std::vector<std::uint8_t> everyByte;
  for (int b = 0; b < 256; ++b) everyByte.push_back(static_cast<std::uint8_t>(b));
  // RepeatedHeader must keep three values in order, the last one empty. QuotesBackslashesUtf8
  // needs JSON escapes for its quotes, backslash and tab. NotAnIdSubject shows that a subject of
  // another shape is still recorded.
  const RoundTripCase cases[] = {
      {"Submission", Record("corvale.router.6123", {{"Corvale-Sender", {"7"}}, {"Corvale-Call", {"submit"}}},
                            {0x23, 0x61, 0x04, 0x00})},
      {"NoHeadersNoPayload", Record("corvale.router.6125", {}, {})},
      {"EveryByteValue", Record("corvale.router.8203", {}, everyByte)},
      {"RepeatedHeader", Record("corvale.router.6123", {{"X-Tag", {"a", "b", ""}}, {"Corvale-Call", {"announce"}}},
                                {0x01})},
      {"QuotesBackslashesUtf8", Record("corvale.router.abc", {{"X-Text", {"say \"C:\\x\" \xC3\xA9\t"}}}, {0x02})},
      {"NotAnIdSubject", Record("corvale.router.61.23", {{"Corvale-Sender", {"4x"}}}, {0xFF})},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line = RouterRecordLine(c.record);
    // The newline ends the record and is taken off before parsing. Another one inside the line
    // would split the record in two when a file is read.
    ASSERT_TRUE(line.ends_with('\n'));
    line.pop_back();
    EXPECT_EQ(line.find('\n'), std::string::npos);
    RecordLineParse parsed = ParseRouterRecordLine(line);
    ASSERT_TRUE(parsed.record) << parsed.error;
    EXPECT_TRUE(Same(*parsed.record, c.record)) << line;
  }
}

TEST(RouterRecordTest, HandWrittenFormsAreRead) {
  // Blanks, members in another order, lower-case hex, \u escapes, no "t", no "headers".
  RecordLineParse parsed = ParseRouterRecordLine(
      R"( { "payload_hex" : "2361abcd", "subject":"corvale.router.6123" , "mono_ns": -5,)"
      R"( "headers": {"X-A": "\u00e9\ud83d\ude00"} } )");
  ASSERT_TRUE(parsed.record) << parsed.error;
  EXPECT_EQ(parsed.record->payload, (std::vector<std::uint8_t>{0x23, 0x61, 0xAB, 0xCD}));
  EXPECT_EQ(parsed.record->monoNs, -5);
  // A missing "t" reads as an empty time, not as an error.
  EXPECT_EQ(parsed.record->time, "");
  ASSERT_EQ(parsed.record->headers.size(), 1u);
  EXPECT_EQ(parsed.record->headers[0].second, std::vector<std::string>{"\xC3\xA9\xF0\x9F\x98\x80"});
}

struct BadLineCase {
  const char* name;
  const char* line;
  const char* reasonPart;
};

// 99999999999999999999 is beyond a signed 64-bit integer, which ends at 9223372036854775807. The
// \r\n in HeaderValueWithLineEnd is a JSON escape, so the value decodes to a real line end and is
// refused for its control bytes. ControlByteInString is not a raw string, since the byte 0x01
// itself has to reach the parser.
const BadLineCase kBadLines[] = {
    {"NotJson", "corvale.router.6123 23610400", "not JSON"},
    {"CutShort", R"({"mono_ns":1,"subject":"corvale.router.6123","payload_hex":"2361)", "not JSON"},
    {"TrailingText", R"({"mono_ns":1,"subject":"s","payload_hex":""} x)", "text after the value"},
    {"Array", R"([1,2])", "not a JSON object"},
    {"NoMono", R"({"subject":"corvale.router.6123","payload_hex":""})", "\"mono_ns\""},
    {"MonoFraction", R"({"mono_ns":1.5,"subject":"s","payload_hex":""})", "whole numbers"},
    {"MonoTooLarge", R"({"mono_ns":99999999999999999999,"subject":"s","payload_hex":""})", "integer in range"},
    {"NoSubject", R"({"mono_ns":1,"payload_hex":""})", "\"subject\""},
    {"SubjectWithBlank", R"({"mono_ns":1,"subject":"corvale.router. 6123","payload_hex":""})", "\"subject\""},
    {"EmptySubject", R"({"mono_ns":1,"subject":"","payload_hex":""})", "\"subject\""},
    {"NoPayload", R"({"mono_ns":1,"subject":"s"})", "\"payload_hex\""},
    {"OddHex", R"({"mono_ns":1,"subject":"s","payload_hex":"236"})", "\"payload_hex\""},
    {"HexWithBlank", R"({"mono_ns":1,"subject":"s","payload_hex":"23 61"})", "\"payload_hex\""},
    {"HeaderValueWithLineEnd", R"({"mono_ns":1,"subject":"s","headers":{"A":"x\r\nB: y"},"payload_hex":""})",
     "control byte"},
    {"HeaderNameWithColon", R"({"mono_ns":1,"subject":"s","headers":{"A:B":"x"},"payload_hex":""})",
     "not a header name"},
    {"HeaderValueNumber", R"({"mono_ns":1,"subject":"s","headers":{"A":7},"payload_hex":""})", "neither a string"},
    {"HeaderEmptyList", R"({"mono_ns":1,"subject":"s","headers":{"A":[]},"payload_hex":""})", "neither a string"},
    {"DuplicateMember", R"({"mono_ns":1,"mono_ns":2,"subject":"s","payload_hex":""})", "given twice"},
    {"ControlByteInString", "{\"mono_ns\":1,\"subject\":\"s\x01\",\"payload_hex\":\"\"}", "control byte"},
    {"LoneSurrogate", R"({"mono_ns":1,"subject":"s","headers":{"A":"\ud800"},"payload_hex":""})", "surrogate"},
    {"TooDeep", R"({"a":[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]],"mono_ns":1,"subject":"s","payload_hex":""})",
     "nested too deep"},
};

TEST(RouterRecordTest, MalformedLinesAreRefusedWithTheReason) {
  for (const BadLineCase& c : kBadLines) {
    SCOPED_TRACE(c.name);
    RecordLineParse parsed = ParseRouterRecordLine(c.line);
    EXPECT_FALSE(parsed.record);
    EXPECT_NE(parsed.error.find(c.reasonPart), std::string::npos) << parsed.error;
  }
}

TEST(RouterRecordTest, AFileIsReadToItsFirstBadLineWhichItNumbers) {
  const std::string good1 = R"({"mono_ns":10,"subject":"corvale.router.6123","payload_hex":"23610400"})";
  const std::string good2 = R"({"mono_ns":20,"subject":"corvale.router.6125","payload_hex":"25610400"})";
  struct FileCase {
    const char* name;
    std::string text;
    std::size_t records;      // read before the end or the error
    std::size_t errorLine;    // 0: no error
  } cases[] = {
      {"TwoGoodWithBlankLine", good1 + "\n\n" + good2 + "\n", 2, 0},
      {"NoFinalNewline", good1 + "\n" + good2, 2, 0},
      {"BadThirdLine", good1 + "\n" + good2 + "\n{\n", 2, 3},
      {"MonoGoesBack", good2 + "\n" + good1 + "\n", 1, 2},
      {"Empty", "", 0, 0},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.text);
    std::vector<RouterRecord> records;
    std::vector<std::size_t> lines;
    std::optional<RecordFileError> error = ReadRouterRecords(in, records, &lines);
    EXPECT_EQ(records.size(), c.records);
    EXPECT_EQ(lines.size(), c.records);
    // Line numbers start at 1, which leaves 0 free to stand for no error.
    EXPECT_EQ(error ? error->line : 0u, c.errorLine) << (error ? error->reason : "");
  }
}

}  // namespace
