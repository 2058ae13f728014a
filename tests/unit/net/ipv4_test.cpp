/*
 * Checks the conversion between dotted text and a 32-bit address in both directions, with the
 * first part in the highest byte. Text that is not exactly four parts gives an empty optional.
 */
#include "platform/net/ipv4.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct ParseCase {
  const char* name;
  const char* text;
  std::optional<Ipv4Address> address;
};

const ParseCase kParseCases[] = {
    {"Loopback", "127.0.0.1", 0x7F000001},
    {"FifteenCharacters", "192.168.100.200", 0xC0A864C8},
    {"AllOnes", "255.255.255.255", 0xFFFFFFFF},
    {"Zero", "0.0.0.0", 0},
    {"PartAbove255", "256.1.1.1", std::nullopt},
    {"ThreeParts", "10.0.1", std::nullopt},
    {"LeadingBlank", " 10.0.0.1", std::nullopt},
    {"TrailingText", "10.0.0.1x", std::nullopt},
    {"Empty", "", std::nullopt},
    {"HostName", "localhost", std::nullopt},
    {"Null", nullptr, std::nullopt},
};

class ParseIpv4Test : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseIpv4Test, ReadsOnlyDottedQuads) {
  EXPECT_EQ(ParseIpv4(GetParam().text), GetParam().address);
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseIpv4Test, testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FormatIpv4Test, WritesDottedTextThatParsesBack) {
  for (const Ipv4Address address : {0x7F000001u, 0xC0A864C8u, 0u, 0xFFFFFFFFu}) {
    const std::string text = FormatIpv4(address);
    EXPECT_LE(text.size(), 15u);
    EXPECT_EQ(ParseIpv4(text.c_str()), address) << text;
  }
  // The round trip alone would also pass if both directions swapped the bytes alike; fixed text
  // pins the order.
  EXPECT_EQ(FormatIpv4(0xC0A864C8), "192.168.100.200");
}

}  // namespace
