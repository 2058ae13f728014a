/*
 * Runs small scripts through the scenario parser and checks the steps or the error that comes
 * back, then checks the built-in scenario. A script line gives a delay in milliseconds, followed
 * either by hex bytes or by the word maps with a station and text. The parser fills the caller's
 * step list and returns an error when it refuses the script, so the tests look at that return
 * value before they read the steps.
 */
#include "tools/tavelo_sim/scenario.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace tavelo_sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct GoodScript {
  const char* name;
  const char* text;
  // delays and frames run in parallel, one entry per expected step.
  std::vector<std::uint32_t> delays;
  std::vector<Bytes> frames;
};

// The last row's length field says 9 while 4 bytes are given: the parser keeps the frame as
// written and does not correct the header, so a script can hold a badly framed message.
const GoodScript kGoodScripts[] = {
    {"HexWithBlanks", "250 01 61 06 00 AA BB\n", {250}, {{0x01, 0x61, 0x06, 0x00, 0xAA, 0xBB}}},
    {"HexRunsTogether", "0 016106 00aabb\n", {0}, {{0x01, 0x61, 0x06, 0x00, 0xAA, 0xBB}}},
    {"CommentsAndBlankLines", "# a comment\n\n   # indented\n10 22 61 04 00  # freeze\n", {10},
     {{0x22, 0x61, 0x04, 0x00}}},
    {"CrLfLineEnds", "1 22 61 04 00\r\n2 23 61 04 00\r\n", {1, 2},
     {{0x22, 0x61, 0x04, 0x00}, {0x23, 0x61, 0x04, 0x00}}},
    {"NoFinalLineEnd", "7 25 61 04 00", {7}, {{0x25, 0x61, 0x04, 0x00}}},
    {"WrongLengthFieldIsSentAsWritten", "0 23 61 09 00\n", {0}, {{0x23, 0x61, 0x09, 0x00}}},
};

class GoodScriptTest : public testing::TestWithParam<GoodScript> {};

TEST_P(GoodScriptTest, GivesTheWrittenSteps) {
  std::istringstream in(GetParam().text);
  Scenario steps;
  const auto error = ParseScenarioScript(in, steps);
  // The message dereferences error, which works because it is evaluated only when the assertion
  // fails, and then an error exists.
  ASSERT_FALSE(error) << "line " << error->line << ": " << error->reason;
  ASSERT_EQ(steps.size(), GetParam().delays.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].delayMs, GetParam().delays[i]) << "step " << i;
    EXPECT_EQ(steps[i].frame, GetParam().frames[i]) << "step " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, GoodScriptTest, testing::ValuesIn(kGoodScripts),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadScript {
  const char* name;
  const char* text;
  std::size_t line;
  const char* reasonPart;
};

const BadScript kBadScripts[] = {
    {"DelayNotANumber", "abc 01 61 06 00\n", 1, "delay"},
    {"NegativeDelay", "-5 01 61 06 00\n", 1, "delay"},
    {"DelayTooLarge", "3600001 01 61 06 00\n", 1, "delay"},
    {"NothingAfterDelay", "100\n", 1, "nothing to send"},
    {"OnlyACommentAfterDelay", "100 # later\n", 1, "nothing to send"},
    {"OddHexDigits", "0 01 6 06 00\n", 1, "odd number"},
    {"NotHex", "0 01 61 0G 00\n", 1, "not a hex byte"},
    {"ShorterThanAHeader", "0 01 61 06\n", 1, "4 header bytes"},
    {"LineNumberCountsCommentsAndBlanks", "# one\n\n0 22 61 04 00\nbad\n", 4, "delay"},
    {"MapsWithoutStation", "0 maps\n", 1, "station"},
    {"MapsBadEscape", "0 maps TSEC-1 one\\qtwo\n", 1, "escape"},
    {"MapsCutHexEscape", "0 maps TSEC-1 one\\x4\n", 1, "two hex digits"},
    {"MapsTrailingBackslash", "0 maps TSEC-1 one\\\n", 1, "end of the text"},
};

class BadScriptTest : public testing::TestWithParam<BadScript> {};

TEST_P(BadScriptTest, NamesTheLineAndTheReason) {
  std::istringstream in(GetParam().text);
  Scenario steps;
  const auto error = ParseScenarioScript(in, steps);
  ASSERT_TRUE(error) << "the script was taken as good";
  EXPECT_EQ(error->line, GetParam().line);
  EXPECT_NE(error->reason.find(GetParam().reasonPart), std::string::npos) << error->reason;
}

INSTANTIATE_TEST_SUITE_P(Scripts, BadScriptTest, testing::ValuesIn(kBadScripts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScenarioScriptTest, MapsLineBuildsATextFrameWithEscapes) {
  // The parser turns \n into a line feed and \x20 into a blank, which makes 17 bytes of text.
  std::istringstream in("300 maps MILR17 LINE ONE\\nLINE\\x20TWO\n");
  Scenario steps;
  ASSERT_FALSE(ParseScenarioScript(in, steps));
  ASSERT_EQ(steps.size(), 1u);
  const Bytes& f = steps[0].frame;
  const std::string text = "LINE ONE\nLINE TWO";
  ASSERT_EQ(f.size(), 453 + text.size());
  EXPECT_EQ(steps[0].delayMs, 300u);
  EXPECT_EQ(f[0] | f[1] << 8, 0x8308);
  // The length field counts the text as well: 453 + 17 = 470, stored as D6 01.
  EXPECT_EQ(f[2] | f[3] << 8, 453 + static_cast<int>(text.size()));
  // STREQ also needs a zero byte behind the name.
  EXPECT_STREQ(reinterpret_cast<const char*>(&f[337]), "MILR17");
  EXPECT_EQ(f[451] | f[452] << 8, static_cast<int>(text.size()));
  EXPECT_EQ(std::string(f.begin() + 453, f.end()), text);
}

TEST(ScenarioScriptTest, MapsLineKeepsInnerBlanksOfTheText) {
  std::istringstream in("0 maps TSEC-2  two  blanks \n");
  Scenario steps;
  ASSERT_FALSE(ParseScenarioScript(in, steps));
  ASSERT_EQ(steps.size(), 1u);
  // One blank separates the station from the text; the second belongs to the text, as does the
  // blank before the line end.
  EXPECT_EQ(std::string(steps[0].frame.begin() + 453, steps[0].frame.end()), " two  blanks ");
}

TEST(ScenarioScriptTest, MapsLineWithoutTextHasCountZero) {
  std::istringstream in("0 maps MILB05\n");
  Scenario steps;
  ASSERT_FALSE(ParseScenarioScript(in, steps));
  ASSERT_EQ(steps.size(), 1u);
  // Without text the frame ends right after the two count bytes at 451 and 452.
  EXPECT_EQ(steps[0].frame.size(), 453u);
  EXPECT_EQ(steps[0].frame[451], 0);
  EXPECT_EQ(steps[0].frame[452], 0);
}

TEST(BuiltInScenarioTest, SendsTheFourKindsInOrder) {
  const Scenario steps = BuiltInScenario();
  std::vector<int> ids;
  for (const auto& s : steps) ids.push_back(s.frame[0] | s.frame[1] << 8);
  EXPECT_EQ(ids, (std::vector<int>{0x6101, 0x8308, 0x8203, 0x6102}));
  const Bytes& maps = steps[1].frame;
  EXPECT_STREQ(reinterpret_cast<const char*>(&maps[337]), "TSEC-1");
  EXPECT_NE(std::string(maps.begin() + 453, maps.end()).find('\n'), std::string::npos)
      << "the EAM text should hold a line break";
}

}  // namespace
}  // namespace tavelo_sim
