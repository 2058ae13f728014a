/*
 * Checks GUID parsing, formatting and comparison against one known value and its text. Malformed
 * text gives nullopt from ParseGuid, whereas GuidFromLiteral ends the process.
 */
#include "platform/com/guid.h"

#include <gtest/gtest.h>

namespace {

// The first three groups of the text are numbers, and the last two are bytes in reading order:
// "8B9A" gives 0x8B, 0x9A.
constexpr GUID kRouterClass{0x4C1127C7, 0x3D8C, 0x464A, {0x8B, 0x9A, 0x06, 0xE1, 0x22, 0x24, 0x1D, 0x5B}};

struct ParseCase {
  const char* name;
  const char* text;
  std::optional<GUID> expected;
};

// Braces come as a pair or not at all, and digits may have either case. DashMoved has the right
// length and characters with one dash a place early, so a length check alone would not catch it.
// SignInField has a '+' where a digit belongs, which number parsers such as strtoul accept.
const ParseCase kParseCases[] = {
    {"Braced", "{4C1127C7-3D8C-464A-8B9A-06E122241D5B}", kRouterClass},
    {"Bare", "4C1127C7-3D8C-464A-8B9A-06E122241D5B", kRouterClass},
    {"LowerCase", "{4c1127c7-3d8c-464a-8b9a-06e122241d5b}", kRouterClass},
    {"Unknown", "{00000000-0000-0000-C000-000000000046}", IID_IUnknown},
    {"OpenBraceOnly", "{4C1127C7-3D8C-464A-8B9A-06E122241D5B", std::nullopt},
    {"BracesSwapped", "}4C1127C7-3D8C-464A-8B9A-06E122241D5B{", std::nullopt},
    {"DashMoved", "{4C1127C-73D8C-464A-8B9A-06E122241D5B}", std::nullopt},
    {"NonHexDigit", "{4C1127C7-3D8C-464A-8B9A-06E122241D5G}", std::nullopt},
    {"SignInField", "{+C1127C7-3D8C-464A-8B9A-06E122241D5B}", std::nullopt},
    {"TooShort", "{4C1127C7-3D8C-464A-8B9A-06E122241D5}", std::nullopt},
    {"TooLong", "{4C1127C7-3D8C-464A-8B9A-06E122241D5BB}", std::nullopt},
    {"Empty", "", std::nullopt},
};

class GuidParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(GuidParseTest, Parses) {
  const ParseCase& c = GetParam();
  EXPECT_EQ(ParseGuid(c.text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, GuidParseTest, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(GuidTest, FormatsUpperCaseBracedAndRoundTrips) {
  EXPECT_EQ(GuidToString(kRouterClass), "{4C1127C7-3D8C-464A-8B9A-06E122241D5B}");
  EXPECT_EQ(GuidToString(IID_IUnknown), "{00000000-0000-0000-C000-000000000046}");
  EXPECT_EQ(ParseGuid(GuidToString(kRouterClass)), kRouterClass);
}

TEST(GuidTest, ComparesEveryField) {
  GUID other = kRouterClass;
  EXPECT_EQ(other, kRouterClass);
  // Flips one bit in the very last byte, 0x5B to 0x5A, so a comparison that stops early would fail
  // here.
  other.Data4[7] ^= 1;
  EXPECT_NE(other, kRouterClass);
  other = kRouterClass;
  other.Data3 ^= 1;
  EXPECT_NE(other, kRouterClass);
}

// A death test runs the statement in a child process and matches the message against its standard
// error.
TEST(GuidDeathTest, MalformedLiteralAborts) {
  EXPECT_DEATH(GuidFromLiteral("not a guid"), "malformed GUID literal");
}

}  // namespace
