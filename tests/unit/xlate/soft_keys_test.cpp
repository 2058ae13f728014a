/*
 * Compares what soft-key parsing reports with exact event lists, order included. A table of cases
 * goes straight to ParseSoftKeys, with the SDN in a PBX part and the keys in a separate byte
 * block. The later tests build whole 0x8203 messages and pass them through CPeerMessageHandler, so
 * they also check the forwarding and where the handler finds each field. In both paths a
 * CFakePeerSide records the events that the checks read.
 */
#include "xlate/soft_keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/xlate/fake_proxy_services.h"
#include "xlate/peer_message_handler.h"

namespace {

constexpr const char* kFirst = "RECEIVED CSU-M SOFT KEYS - ATTEMPTING TO PARSE";

// The part starts zeroed, so an SDN shorter than seven characters is followed by a zero. Seven
// characters fill the copied range with no zero inside it; the SevenCharacterSdn case expects only
// the first six back.
PbxPart PbxWithSdn(const std::string& sdn) {
  PbxPart part{};
  part[1] = 1;
  std::memcpy(part.data() + kSdnOffset, sdn.data(), std::min<std::size_t>(sdn.size(), 7));
  return part;
}

// Soft-key data with the number byte and the given entry numbers, each entry 18 bytes.
Bytes SoftKeyData(std::uint8_t number, const std::vector<std::uint8_t>& entryNumbers, std::size_t size = 4000) {
  // The filler is 0x33, so an entry number read from a wrong offset would show up as 51 instead of
  // the expected value.
  Bytes data(size, 0x33);
  if (size > 0) data[0] = number;
  // Entry i puts its number at 1 + 18 * i: offsets 1, 19 and 37 for three entries. The caller must
  // choose a size that holds them.
  for (std::size_t i = 0; i < entryNumbers.size(); ++i) data[1 + 18 * i] = entryNumbers[i];
  return data;
}

struct SoftKeyCase {
  const char* name;
  std::uint32_t id;
  std::string sdn;
  Bytes data;
  std::vector<std::string> lines;
};

// Expected numbers are signed bytes: 0xFF reads as -1, and 0x85 (133) as 133 - 256 = -123. An ID
// other than 0x8203 and 0x8205 is expected to stop after the SDN line.
const std::vector<SoftKeyCase>& SoftKeyCases() {
  static const std::vector<SoftKeyCase> cases = {
      {"None", 0x8203, "12345", SoftKeyData(0, {}),
       {kFirst, "SOFT KEYS IS FOR SDN - 12345", "NUMBER OF SOFTKEYS - 0", "Send Message"}},
      {"MinusOne", 0x8203, "12345", SoftKeyData(0xFF, {}),
       {kFirst, "SOFT KEYS IS FOR SDN - 12345", "NUMBER OF SOFTKEYS - -1", "Send Message"}},
      {"Three", 0x8203, "4711", SoftKeyData(3, {1, 2, 0x85}),
       {kFirst, "SOFT KEYS IS FOR SDN - 4711", "NUMBER OF SOFTKEYS - 3", "Softkey Number - 1",
        "Softkey Number - 2", "Softkey Number - -123", "Send Message"}},
      {"SevenCharacterSdn", 0x8203, "1234567", SoftKeyData(0, {}),
       {kFirst, "SOFT KEYS IS FOR SDN - 123456", "NUMBER OF SOFTKEYS - 0", "Send Message"}},
      {"EmptySdn", 0x8203, "", SoftKeyData(0, {}),
       {kFirst, "SOFT KEYS IS FOR SDN - ", "NUMBER OF SOFTKEYS - 0", "Send Message"}},
      {"Update", 0x8205, "99", SoftKeyData(1, {5}),
       {kFirst, "SOFT KEYS IS FOR SDN - 99", "NUMBER OF SOFTKEYS - 1", "Softkey Number - 5", "Send Message"}},
      {"OtherId", 0x8204, "99", SoftKeyData(1, {5}), {kFirst, "SOFT KEYS IS FOR SDN - 99"}},
      // 127 claimed, two whole entries held (1 + 2 * 18 = 37 of 40 bytes): the parse stops.
      {"ClaimBeyondData", 0x8203, "1", SoftKeyData(127, {7, 8}, 40),
       {kFirst, "SOFT KEYS IS FOR SDN - 1", "NUMBER OF SOFTKEYS - 127", "Softkey Number - 7",
        "Softkey Number - 8", "Send Message"}},
      {"NoData", 0x8203, "1", Bytes{},
       {kFirst, "SOFT KEYS IS FOR SDN - 1", "NUMBER OF SOFTKEYS - 0", "Send Message"}},
  };
  return cases;
}

TEST(SoftKeysTest, ReportsTheKeysInOrder) {
  for (const SoftKeyCase& c : SoftKeyCases()) {
    SCOPED_TRACE(c.name);
    // A new recorder for each case keeps one case's events out of the next comparison.
    CFakePeerSide reporter;
    ParseSoftKeys(c.data, PbxWithSdn(c.sdn), c.id, reporter);
    std::vector<ServiceEvent> expected;
    for (const std::string& line : c.lines) expected.push_back(Status(line));
    EXPECT_EQ(reporter.events, expected);
  }
}

// Through the handler: the keys come from offsets 15, 33 and 51 of the response, after its
// forward and its line.
TEST(SoftKeysTest, PbxDataResponseIsForwardedThenParsed) {
  CFakePeerSide services;
  CPeerMessageHandler handler(services);
  Bytes message = MakeMessage(0x8203, 4014, 4014);
  const std::uint8_t sdn[7] = {'5', '5', '5', '0', '1', 0, 0};
  // The SDN fills bytes 7 to 13, directly before the number byte at 14.
  std::memcpy(message.data() + 4 + 3, sdn, sizeof sdn);
  message[14] = 3;
  message[15] = 1;
  message[33] = 2;
  message[51] = 0x85;

  handler.OnPeerMessage(0x8203, message.data(), message.size());

  EXPECT_EQ(services.events,
            (std::vector<ServiceEvent>{
                Submitted(message), Status("Received C_MSG_ID_PBX_DATA_RESPONSE (8203) from TAVELO "),
                Status(kFirst), Status("SOFT KEYS IS FOR SDN - 55501"), Status("NUMBER OF SOFTKEYS - 3"),
                Status("Softkey Number - 1"), Status("Softkey Number - 2"), Status("Softkey Number - -123"),
                Status("Send Message")}));
}

TEST(SoftKeysTest, ShortResponseClaimingAllKeysStaysWithinIt) {
  CFakePeerSide services;
  CPeerMessageHandler handler(services);
  // The second entry would start at byte 33, the last of the 34, so only the first can be read
  // whatever the number byte claims.
  Bytes message = MakeMessage(0x8203, 34, 34);  // number byte and one whole entry (15..32)
  message[14] = 127;
  message[15] = 9;

  handler.OnPeerMessage(0x8203, message.data(), message.size());

  // ASSERT rather than EXPECT: with fewer events the indexing below would run past the vector's
  // end.
  ASSERT_EQ(services.events.size(), 7u);
  EXPECT_EQ(services.events[0], Submitted(message));
  EXPECT_EQ(services.events[4], Status("NUMBER OF SOFTKEYS - 127"));
  EXPECT_EQ(services.events[5], Status("Softkey Number - 9"));
  EXPECT_EQ(services.events[6], Status("Send Message"));
}

}  // namespace
