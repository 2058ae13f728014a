/*
 * Table-driven tests for the text helpers of a tool that shows router messages: turning an ID
 * argument into a normalized pattern, deciding whether an ID passes a list of patterns, and
 * rendering one message as a text line and as a JSON line. Each test walks its own table and puts
 * the row's name into a scoped trace, so a failed expectation names its row and the later rows
 * still run.
 */
#include "tools/router_tap/tap_format.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct PatternCase {
  const char* name;
  const char* text;
  // The normalized form: upper case, no 0x prefix, padded with zeros to four digits when there is
  // no wildcard, so "A" becomes "000A". It is nullopt when the text is refused.
  std::optional<std::string> pattern;
};

const PatternCase kPatternCases[] = {
    {"FourDigits", "6123", "6123"},
    {"WithPrefix", "0x6123", "6123"},
    {"LowerCase", "abcd", "ABCD"},
    {"ShortIsPadded", "A", "000A"},
    {"TrailingStar", "61*", "61*"},
    {"StarsCollapse", "6***", "6*"},
    {"Marks", "6?2?", "6?2?"},
    {"LeadingStar", "*23", "*23"},
    {"FiveDigits", "12345", std::nullopt},
    {"FiveWithStar", "12345*", std::nullopt},
    {"NotHex", "61g3", std::nullopt},
    {"Empty", "", std::nullopt},
    {"OnlyPrefix", "0x", std::nullopt},
};

TEST(IdPatternTest, ParsesIdsAndPatterns) {
  for (const PatternCase& c : kPatternCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseIdPattern(c.text), c.pattern);
  }
}

struct FilterCase {
  const char* name;
  std::vector<std::string> patterns;
  // nullopt stands for a message without an ID. It passes an empty pattern list, but no pattern
  // matches it, not even "*".
  std::optional<std::uint16_t> id;
  bool passes;
};

const FilterCase kFilterCases[] = {
    {"NoPatternsPassEverything", {}, 0x6123, true},
    {"NoPatternsPassNonIds", {}, std::nullopt, true},
    {"Exact", {"6123"}, 0x6123, true},
    {"ExactOther", {"6123"}, 0x6125, false},
    {"Prefix", {"61*"}, 0x610A, true},
    {"PrefixIsNotInfix", {"61*"}, 0x7061, false},
    {"Suffix", {"*23"}, 0x6123, true},
    {"Mark", {"6?2?"}, 0x6A2F, true},
    {"MarkNeedsADigit", {"612?3"}, 0x6123, false},
    {"AnyOfSeveral", {"8307", "61*"}, 0x6101, true},
    {"NonIdNeverMatchesAPattern", {"*"}, std::nullopt, false},
};

TEST(IdFilterTest, LetsThroughTheMatchingIds) {
  for (const FilterCase& c : kFilterCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IdPassesFilter(c.id, c.patterns), c.passes);
  }
}

struct LineCase {
  const char* name;
  // Limit on the payload bytes shown as hex; 0 means no limit. With a limit of 2, five bytes show
  // as 2361...(+3 bytes) and JSON adds hex_omitted 3, while length stays 5.
  std::size_t maxBytes;
  std::vector<std::uint8_t> payload;
  bool isId;
  const char* text;
  const char* json;
};

const LineCase kLineCases[] = {
    {"Whole", 64, {0x23, 0x61, 0x04, 0x00}, true,
     "T id=6123 name=N sender=7 call=submit length=4 hex=23610400\n",
     R"({"time":"T","id":"6123","name":"N","sender":7,"call":"submit","length":4,"hex":"23610400"})"
     "\n"},
    {"ExactlyMax", 4, {0x23, 0x61, 0x04, 0x00}, true,
     "T id=6123 name=N sender=7 call=submit length=4 hex=23610400\n",
     R"({"time":"T","id":"6123","name":"N","sender":7,"call":"submit","length":4,"hex":"23610400"})"
     "\n"},
    {"Cut", 2, {0x23, 0x61, 0x05, 0x00, 0xAA}, true,
     "T id=6123 name=N sender=7 call=submit length=5 hex=2361...(+3 bytes)\n",
     R"({"time":"T","id":"6123","name":"N","sender":7,"call":"submit","length":5,"hex":"2361","hex_omitted":3})"
     "\n"},
    {"ZeroShowsAll", 0, {0x23, 0x61, 0x05, 0x00, 0xAA}, true,
     "T id=6123 name=N sender=7 call=submit length=5 hex=23610500AA\n",
     R"({"time":"T","id":"6123","name":"N","sender":7,"call":"submit","length":5,"hex":"23610500AA"})"
     "\n"},
    {"NotAnId", 64, {0x01}, false,
     "T id=? subject=corvale.router.a\\x0Ab (not a message ID) sender=7 call=submit length=1 hex=01\n",
     R"({"time":"T","id":null,"subject":"corvale.router.a\nb","name":null,"sender":7,"call":"submit","length":1,"hex":"01"})"
     "\n"},
};

TEST(TapLineTest, TextAndJsonShowTheMessage) {
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(c.name);
    TapMessage m;
    m.time = "T";
    // The line feed in the second subject checks the escaping: the text line shows it as \x0A and
    // JSON as \n, so the output stays on one line.
    m.subject = c.isId ? "corvale.router.6123" : "corvale.router.a\nb";
    if (c.isId) {
      m.id = 0x6123;
      m.name = "N";
    }
    m.sender = 7;
    m.call = "submit";
    m.payload = c.payload;
    EXPECT_EQ(TapTextLine(m, c.maxBytes), c.text);
    EXPECT_EQ(TapJsonLine(m, c.maxBytes), c.json);
  }
}

}  // namespace
