/*
 * Runs GetAdaptersInfo on made-up listings handed over through an AdapterSource callback, so the
 * size negotiation does not depend on the interfaces of the test machine. Each table row allocates
 * a buffer, makes one query and compares the result code, the size written back and the first
 * address stored. Two further tests take a size that disagrees with the buffer, and null
 * arguments. The last one reads the real system, so it checks properties of the listing instead of
 * fixed values.
 */
#include "platform/net/adapters.h"

#include <gtest/gtest.h>

#include "platform/net/ipv4.h"

namespace {

NetworkAdapter Adapter(const char* name, std::vector<std::string> addresses) { return {name, std::move(addresses)}; }

struct QueryCase {
  const char* name;
  AdapterListing listing;
  std::uint32_t offered;  // the size given with a buffer of that capacity
  std::uint32_t result;
  // Stays as offered unless the result is ERROR_BUFFER_OVERFLOW; then it is 648 per adapter, so
  // 1296 for two and 1944 for three.
  std::uint32_t sizeAfter;
  std::string firstAddress;  // after the query
};

// In SecondQueryWithTheSizeNeeded eth0 has two addresses and 1296 is still enough: the size counts
// adapters, not addresses.
const QueryCase kQueryCases[] = {
    {"OneAdapterFitsTheFirstBuffer", {0, {Adapter("eth0", {"10.0.0.5"})}}, 648, ERROR_SUCCESS, 648, "10.0.0.5"},
    {"TwoAdaptersNeedTwiceTheSize",
     {0, {Adapter("eth0", {"10.0.0.5"}), Adapter("eth1", {"10.1.0.5"})}}, 648, ERROR_BUFFER_OVERFLOW, 1296, ""},
    {"SecondQueryWithTheSizeNeeded",
     {0, {Adapter("eth0", {"10.0.0.5", "10.0.0.6"}), Adapter("eth1", {"10.1.0.5"})}}, 1296, ERROR_SUCCESS, 1296,
     "10.0.0.5"},
    {"ThreeAdapters",
     {0, {Adapter("a", {"1.1.1.1"}), Adapter("b", {"2.2.2.2"}), Adapter("c", {"3.3.3.3"})}}, 648,
     ERROR_BUFFER_OVERFLOW, 1944, ""},
    {"NoAdapter", {0, {}}, 648, ERROR_NO_DATA, 648, ""},
    {"InvalidData", {ERROR_INVALID_DATA, {}}, 648, ERROR_INVALID_DATA, 648, ""},
    {"NotSupported", {ERROR_NOT_SUPPORTED, {}}, 648, ERROR_NOT_SUPPORTED, 648, ""},
    {"InvalidParameter", {ERROR_INVALID_PARAMETER, {}}, 648, ERROR_INVALID_PARAMETER, 648, ""},
    {"OtherCode", {5, {}}, 648, 5, 648, ""},
    {"AdapterWithoutAddress", {0, {Adapter("eth0", {})}}, 648, ERROR_SUCCESS, 648, "0.0.0.0"},
};

class AdapterQueryTest : public testing::TestWithParam<QueryCase> {};

TEST_P(AdapterQueryTest, FollowsTheBufferSizeProtocol) {
  const QueryCase& c = GetParam();
  const AdapterSource source = [&c] { return c.listing; };
  auto buffer = CAdapterInfoBuffer::Allocate(c.offered);
  ASSERT_NE(buffer, nullptr);
  std::uint32_t size = c.offered;
  EXPECT_EQ(GetAdaptersInfo(source, buffer.get(), &size), c.result);
  EXPECT_EQ(size, c.sizeAfter);
  EXPECT_EQ(buffer->FirstAddress(), c.firstAddress);
}

INSTANTIATE_TEST_SUITE_P(Listings, AdapterQueryTest, testing::ValuesIn(kQueryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AdapterQueryTest, ASizeAboveTheBufferCapacityDoesNotCount) {
  const AdapterSource two = [] { return AdapterListing{0, {Adapter("a", {"1.1.1.1"}), Adapter("b", {"2.2.2.2"})}}; };
  auto buffer = CAdapterInfoBuffer::Allocate(648);
  // The size claims room for both adapters, but the buffer was allocated with 648. The smaller
  // capacity has to win, or the second adapter would be written past the end.
  std::uint32_t size = 5000;
  EXPECT_EQ(GetAdaptersInfo(two, buffer.get(), &size), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(size, 1296u);
  EXPECT_TRUE(buffer->Adapters().empty());
}

TEST(AdapterQueryTest, NullBufferAsksForTheSizeAndNullSizeIsRefused) {
  const AdapterSource one = [] { return AdapterListing{0, {Adapter("a", {"1.1.1.1"})}}; };
  std::uint32_t size = 648;
  // 648 is enough for one adapter, so the overflow result comes from the null buffer alone.
  EXPECT_EQ(GetAdaptersInfo(one, nullptr, &size), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(size, 648u);
  auto buffer = CAdapterInfoBuffer::Allocate(648);
  EXPECT_EQ(GetAdaptersInfo(one, buffer.get(), nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetAdaptersInfo(AdapterSource{}, buffer.get(), &size), ERROR_INVALID_PARAMETER);
}

TEST(SystemAdaptersTest, ListsIpv4AddressesWithoutLoopback) {
  const AdapterListing listing = ReadSystemAdapters();
  ASSERT_EQ(listing.error, ERROR_SUCCESS);
  for (const NetworkAdapter& adapter : listing.adapters) {
    EXPECT_NE(adapter.name, "lo");
    EXPECT_FALSE(adapter.addresses.empty()) << adapter.name;
    for (const std::string& address : adapter.addresses) {
      const auto parsed = ParseIpv4(address.c_str());
      // The first part of the address sits in the top byte, so the shift by 24 below yields 127
      // for 127.0.0.1.
      ASSERT_TRUE(parsed.has_value()) << address;
      EXPECT_NE(*parsed >> 24, 127u) << address;
    }
  }
  // Each interface appears once, its addresses grouped under it.
  for (std::size_t i = 0; i < listing.adapters.size(); ++i) {
    for (std::size_t j = i + 1; j < listing.adapters.size(); ++j) {
      EXPECT_NE(listing.adapters[i].name, listing.adapters[j].name);
    }
  }
}

}  // namespace
