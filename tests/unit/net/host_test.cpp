/*
 * Checks address resolution and the host name query with inputs that need no particular network:
 * numeric text, an empty or null name, and localhost. A failed resolution is an empty optional,
 * while GetHostName reports through its return value and the caller's buffer.
 */
#include "platform/net/host.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct ResolveCase {
  const char* name;
  const char* host;
  std::optional<Ipv4Address> address;
};

const ResolveCase kResolveCases[] = {
    {"NumericText", "127.0.0.1", kIpv4Loopback},
    {"OtherNumericText", "10.1.2.3", 0x0A010203},
    {"EmptyName", "", std::nullopt},
    {"Null", nullptr, std::nullopt},
};

class ResolveIpv4Test : public testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveIpv4Test, GivesTheFirstIpv4Address) { EXPECT_EQ(ResolveIpv4(GetParam().host), GetParam().address); }

INSTANTIATE_TEST_SUITE_P(Names, ResolveIpv4Test, testing::ValuesIn(kResolveCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResolveIpv4Test, LocalhostIsALoopbackAddress) {
  const auto address = ResolveIpv4("localhost");
  ASSERT_TRUE(address.has_value());
  EXPECT_EQ(*address >> 24, 127u);
  EXPECT_EQ(ResolveIpv4Text("localhost").value_or(""), FormatIpv4(*address));
}

TEST(GetHostNameTest, FillsATerminatedName) {
  char name[80];
  // Without a zero byte beforehand, the terminator found below must come from the call.
  std::memset(name, 'x', sizeof name);
  ASSERT_TRUE(GetHostName(name, sizeof name));
  EXPECT_NE(std::memchr(name, '\0', sizeof name), nullptr);
  EXPECT_GT(std::strlen(name), 0u);
}

TEST(GetHostNameTest, RefusesANameThatDoesNotFit) {
  // One byte holds just the terminator, so a non-empty name cannot fit; the buffer must still end
  // up as an empty string.
  char name[1] = {'x'};
  EXPECT_FALSE(GetHostName(name, sizeof name));
  EXPECT_EQ(name[0], '\0');
  EXPECT_FALSE(GetHostName(nullptr, 80));
}

}  // namespace
