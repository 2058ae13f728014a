// Which address the station goes by: VerifyStationAddress against an injected host address
// and adapter list, one row per outcome of the adapter query protocol, with the exact
// reports and the address left behind. The buffer allocations of the query can be made to
// fail: this test program replaces the nothrow operator new with one that fails on demand.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "link/station_address.h"
#include "platform/net/adapters.h"
#include "tests/support/recording_reporter.h"

namespace {

// The nothrow allocation to fail, counted from the next one (1); 0 fails none.
std::atomic<int> g_failNothrowAllocation{0};

}  // namespace

// Replaces the nothrow form for the whole test program, so every single-object `new
// (std::nothrow)` counts while a failure is armed, whoever makes it. The countdown fails one
// allocation only: armed with 2, the first call takes the counter to 1 and gets memory, the second
// sees the old value 1 and returns null, and at 0 later calls pass untouched.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (g_failNothrowAllocation.load() > 0 && g_failNothrowAllocation.fetch_sub(1) == 1) return nullptr;
  // Forwarding to the throwing form keeps the memory releasable by the ordinary operator delete.
  // The catch is needed because an exception leaving a noexcept function would terminate the
  // program.
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

const ReportLine kNoMatch{"NO MATCH FOR THE IP ADDRESS", 0};
// Expected whenever the second step of the query fails, whether by its allocation, its return code
// or a list that has grown meanwhile.
const ReportLine kOverflow{"GetAdaptersinfo: ERROR_BUFFER_OVERFLOW", 0};

// The trailing space belongs to the expected text, so an empty address leaves two spaces at the
// end.
ReportLine Verified(const std::string& address) { return {"Verified Master IP Address: " + address + " ", 0}; }
// Expected for a match and a mismatch alike; a mismatch adds kNoMatch after it.
ReportLine Verifying(const std::string& master, const std::string& adapter) {
  return {"Verifying Master IP Address: " + master + " and Tavelo Proxy IP Addr: " + adapter, 1};
}

// An empty list still carries ERROR_SUCCESS; the NoAdapter row expects that to be reported as
// ERROR_NO_DATA.
AdapterListing Adapters(std::vector<NetworkAdapter> adapters) { return {ERROR_SUCCESS, std::move(adapters)}; }
AdapterListing Failure(std::uint32_t code) { return {code, {}}; }

// The second address is there to show that a master address equal to it is still refused.
const AdapterListing kOneAdapter = Adapters({{"eth0", {"192.168.1.20", "192.168.1.21"}}});
// With more than one adapter the rows expect two queries, where a single adapter is settled in
// one.
const AdapterListing kTwoAdapters = Adapters({{"eth0", {"10.0.0.5"}}, {"eth1", {"10.0.0.6"}}});
const AdapterListing kThreeAdapters = Adapters({{"eth0", {"10.0.0.5"}}, {"eth1", {"10.0.0.6"}}, {"eth2", {"10.0.0.7"}}});

struct VerifyCase {
  const char* name;
  std::string masterField;  // up to 16 bytes; 16 leaves the field without a terminator
  std::string localAddress;
  // The last entry repeats for further queries, so one entry means the list did not change between
  // them.
  std::vector<AdapterListing> queries;  // what each query of the list finds, in order
  int failAllocation;                   // which buffer allocation fails (1 or 2); 0 none
  bool result;
  std::vector<ReportLine> reports;
  std::string station;
  // Zero means the outcome was settled before the adapters were asked: the host address matched,
  // or the first buffer could not be allocated.
  int queryCount;
};

void PrintTo(const VerifyCase& c, std::ostream* out) { *out << c.name; }

const VerifyCase kVerifyCases[] = {
    {"MatchesTheHostAddress", "192.0.2.2", "192.0.2.2", {kOneAdapter}, 0, true, {Verified("192.0.2.2")}, "192.0.2.2", 0},
    {"NeitherAddressResolves", "", "", {kOneAdapter}, 0, true, {Verified("")}, "", 0},
    {"HostAddressComparedExactly", "192.0.2.02", "192.0.2.2", {Failure(ERROR_NO_DATA)}, 0, false,
     {{"GetAdaptersinfo: ERROR_NO_DATA", 0}}, "127.0.0.1", 1},
    {"OneAdapterMatchesInOneQuery", "192.168.1.20", "10.1.1.1", {kOneAdapter}, 0, true,
     {Verifying("192.168.1.20", "192.168.1.20")}, "192.168.1.20", 1},
    {"OneAdapterDoesNotMatch", "192.168.1.99", "10.1.1.1", {kOneAdapter}, 0, false,
     {Verifying("192.168.1.99", "192.168.1.20"), kNoMatch}, "127.0.0.1", 1},
    {"OnlyTheFirstAddressOfTheAdapterCounts", "192.168.1.21", "10.1.1.1", {kOneAdapter}, 0, false,
     {Verifying("192.168.1.21", "192.168.1.20"), kNoMatch}, "127.0.0.1", 1},
    {"SeveralAdaptersSecondQuerySucceeds", "10.0.0.5", "10.1.1.1", {kTwoAdapters}, 0, true,
     {Verifying("10.0.0.5", "10.0.0.5")}, "10.0.0.5", 2},
    {"SeveralAdaptersOnlyTheFirstCounts", "10.0.0.6", "10.1.1.1", {kTwoAdapters}, 0, false,
     {Verifying("10.0.0.6", "10.0.0.5"), kNoMatch}, "127.0.0.1", 2},
    {"SecondQueryFails", "10.0.0.5", "10.1.1.1", {kTwoAdapters, Failure(ERROR_INVALID_DATA)}, 0, false, {kOverflow},
     "127.0.0.1", 2},
    {"ListGrewBeforeTheSecondQuery", "10.0.0.5", "10.1.1.1", {kTwoAdapters, kThreeAdapters}, 0, false, {kOverflow},
     "127.0.0.1", 2},
    {"SecondAllocationFails", "10.0.0.5", "10.1.1.1", {kTwoAdapters}, 2, false, {kOverflow}, "127.0.0.1", 1},
    {"FirstAllocationFails", "10.0.0.5", "10.1.1.1", {kOneAdapter}, 1, false,
     {{"Error allocating memory needed to call GetAdaptersinfo", 0}}, "127.0.0.1", 0},
    {"InvalidData", "10.0.0.5", "10.1.1.1", {Failure(13)}, 0, false, {{"GetAdaptersinfo: ERROR_INVALID_DATA", 0}},
     "127.0.0.1", 1},
    {"NotSupported", "10.0.0.5", "10.1.1.1", {Failure(50)}, 0, false, {{"GetAdaptersinfo: ERROR_NOT_SUPPORTED", 0}},
     "127.0.0.1", 1},
    {"InvalidParameter", "10.0.0.5", "10.1.1.1", {Failure(87)}, 0, false,
     {{"GetAdaptersinfo: ERROR_INVALID_PARAMETER", 0}}, "127.0.0.1", 1},
    {"NoAdapter", "10.0.0.5", "10.1.1.1", {Adapters({})}, 0, false, {{"GetAdaptersinfo: ERROR_NO_DATA", 0}},
     "127.0.0.1", 1},
    {"SystemListUnreadable", "10.0.0.5", "10.1.1.1", {Failure(ERROR_GEN_FAILURE)}, 0, false,
     {{"Unknown GetAdaptersinfo: ERROR", 0}}, "127.0.0.1", 1},
    {"OtherCode", "10.0.0.5", "10.1.1.1", {Failure(1234)}, 0, false, {{"Unknown GetAdaptersinfo: ERROR", 0}},
     "127.0.0.1", 1},
    // Sixteen bytes and no terminator: the text is cut to 15 characters.
    {"UnterminatedMatchesTheHostAddress", "192.168.100.2001", "192.168.100.200", {kOneAdapter}, 0, true,
     {Verified("192.168.100.200")}, "192.168.100.200", 0},
    {"UnterminatedAgainstTheAdapter", "1111111111111111", "10.1.1.1", {kOneAdapter}, 0, false,
     {Verifying("111111111111111", "192.168.1.20"), kNoMatch}, "127.0.0.1", 1},
};

class VerifyStationAddressTest : public testing::TestWithParam<VerifyCase> {
 protected:
  // Disarms the failure even when the body ends early, so that it cannot reach an allocation of a
  // later test.
  void TearDown() override { g_failNothrowAllocation = 0; }
};

TEST_P(VerifyStationAddressTest, ReportsAndLeavesTheAddress) {
  const VerifyCase& c = GetParam();
  // A longer text would overrun the 16-byte buffer in the copy below.
  ASSERT_LE(c.masterField.size(), 16u);
  // Exactly the field's 16 bytes on the heap, so that a read past them is caught.
  const auto field = std::make_unique<char[]>(16);
  std::memset(field.get(), 0, 16);
  std::memcpy(field.get(), c.masterField.data(), c.masterField.size());

  int queries = 0;
  // Counts its calls and clamps the index to the last entry: with one listing, queries 0 and 1
  // both get entry 0; with two, the second query gets entry 1.
  const AdapterSource adapters = [&] {
    const AdapterListing& listing = c.queries[std::min<std::size_t>(queries, c.queries.size() - 1)];
    ++queries;
    return listing;
  };
  CRecordingReporter reporter;
  CStationAddress station;
  // No row expects this address, so a verification that leaves the old one in place fails the
  // check.
  station.Set("10.9.9.9");  // what an earlier verification left

  // Armed just before the call and disarmed just after it, so that neither the setup nor the
  // checks use up the count.
  g_failNothrowAllocation = c.failAllocation;
  const bool result =
      VerifyStationAddress(field.get(), station, reporter, adapters, [&] { return c.localAddress; });
  g_failNothrowAllocation = 0;

  EXPECT_EQ(result, c.result);
  EXPECT_EQ(reporter.Lines(), c.reports);
  EXPECT_EQ(station.Get(), c.station);
  EXPECT_EQ(queries, c.queryCount);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, VerifyStationAddressTest, testing::ValuesIn(kVerifyCases),
                         [](const testing::TestParamInfo<VerifyCase>& info) { return std::string(info.param.name); });

// The bytes behind an unterminated field belong to the rest of the message; none of them
// may show in the text.
TEST(MasterAddressTextTest, StopsAtTheEndOfTheField) {
  // The first 16 bytes are the field, 192.168.100.2001; the nines follow it. Only 15 characters of
  // the field may come back.
  const char block[] = "192.168.100.2001999.999.999.999";
  EXPECT_EQ(MasterAddressText(block), "192.168.100.200");
  // The literal is split because \0 followed directly by sevens would be read as one octal escape.
  const char terminated[32] = "10.0.0.1\0" "777777777777777";
  EXPECT_EQ(MasterAddressText(terminated), "10.0.0.1");
  EXPECT_EQ(MasterAddressText(nullptr), "");
}

struct SetCase {
  const char* name;
  // A view with an explicit length can carry a NUL inside the text: 8 characters, the NUL and 4
  // more make the 13 of UpToTheFirstNul.
  std::string_view text;
  std::string kept;
};

void PrintTo(const SetCase& c, std::ostream* out) { *out << c.name; }

const SetCase kSetCases[] = {
    {"Dotted", "10.0.0.1", "10.0.0.1"},
    {"FifteenCharacters", "192.168.100.200", "192.168.100.200"},
    {"LongerIsCut", "192.168.100.2001", "192.168.100.200"},
    {"UpToTheFirstNul", std::string_view("10.0.0.1\0junk", 13), "10.0.0.1"},
    {"Empty", "", ""},
};

class StationAddressSetTest : public testing::TestWithParam<SetCase> {};

TEST_P(StationAddressSetTest, KeepsAtMostFifteenCharacters) {
  CStationAddress station;
  // Fills all 15 characters first, so that anything left over behind a shorter or empty text would
  // show.
  station.Set("255.255.255.255");
  station.Set(GetParam().text);
  EXPECT_EQ(station.Get(), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(Texts, StationAddressSetTest, testing::ValuesIn(kSetCases),
                         [](const testing::TestParamInfo<SetCase>& info) { return std::string(info.param.name); });

// At startup the master address is this host's own, so the verification agrees with
// itself whether or not the host name resolves.
TEST(VerifyStationAddressStartupTest, HostsOwnAddressIsVerified) {
  const std::string own = GetLocalAddress();
  char field[16] = {};
  // At most 15 bytes are copied, which keeps the last zero of the field as terminator.
  std::memcpy(field, own.data(), std::min<std::size_t>(own.size(), 15));
  CRecordingReporter reporter;
  CStationAddress station;
  EXPECT_TRUE(VerifyStationAddress(field, station, reporter, SystemAdapterSource(), &GetLocalAddress));
  EXPECT_EQ(reporter.Lines(), std::vector<ReportLine>{Verified(own)});
  EXPECT_EQ(station.Get(), own);
}

struct LoopbackNoteCase {
  const char* name;
  std::string own;
  AdapterListing listing;
  bool noted;
};
// A note needs three things together: a loopback address of the host's own, a list that was read
// successfully, and an adapter in it. The unreadable row has an adapter too, but its code rules
// the list out.
const LoopbackNoteCase kLoopbackNoteCases[] = {
    {"DebiansHostsLineBesideANetwork", "127.0.1.1", {ERROR_SUCCESS, {{"eth0", {"10.1.4.7"}}}}, true},
    {"LoopbackOnlyHost", "127.0.1.1", {ERROR_SUCCESS, {}}, false},
    {"NetworkAddress", "10.1.4.7", {ERROR_SUCCESS, {{"eth0", {"10.1.4.7"}}}}, false},
    {"AdapterListUnreadable", "127.0.0.1", {ERROR_GEN_FAILURE, {{"eth0", {"10.1.4.7"}}}}, false},
    {"NameDoesNotResolve", "", {ERROR_SUCCESS, {{"eth0", {"10.1.4.7"}}}}, false},
};

class LoopbackNoteTest : public testing::TestWithParam<LoopbackNoteCase> {};

TEST_P(LoopbackNoteTest, SaysSoOnlyForALoopbackAddressBesideANetworkOne) {
  const LoopbackNoteCase& c = GetParam();
  const std::optional<std::string> note = LoopbackStationAddressNote(c.own, c.listing, "station-4");
  ASSERT_EQ(note.has_value(), c.noted);
  // The rows without a note end here. The texts below are fixed to the addresses of the one noted
  // row, so another such row needs the same values or expectations of its own.
  if (!note) return;
  EXPECT_NE(note->find("station-4 resolves to the loopback address 127.0.1.1"), std::string::npos) << *note;
  EXPECT_NE(note->find("eth0 has 10.1.4.7"), std::string::npos) << *note;
  EXPECT_NE(note->find("/etc/hosts"), std::string::npos) << *note;
}

INSTANTIATE_TEST_SUITE_P(Hosts, LoopbackNoteTest, testing::ValuesIn(kLoopbackNoteCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
