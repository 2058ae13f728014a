/*
 * Runs table-driven checks of the peer-side message handler against CFakePeerSide, which records
 * what the handler does as a list of events. The tests pass a message to OnPeerMessage with its ID
 * and byte count and then compare the events, so both content and order are pinned. The tables
 * cover messages forwarded to the router, the one that is answered with a new message, and IDs
 * that produce just a log line. Each table row gets a new fake and handler, so no state carries
 * over between rows.
 */
#include "xlate/peer_message_handler.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/unit/xlate/fake_proxy_services.h"

namespace {

struct ForwardCase {
  std::uint16_t id;
  std::uint16_t layoutSize;
  const char* line;
};

const ForwardCase kForwardCases[] = {
    {0x6101, 6, "Received C_MSG_ID_TRAINING_INITIATED_RESPONSE (6101) from TAVELO "},
    {0x6106, 5, "Received C_MSG_ID_STATION_INITIALIZATION_COMPLETE (6106) from TAVELO "},
    {0x6805, 266, "Received C_MSG_ID_MCS_VLF_RX_STATUS (6805) from TAVELO "},
    {0x6806, 280, "Received C_MSG_ID_MCS_VLF_RX_STATUS (6806) from TAVELO "},
    {0x6807, 9583, "Received C_MSG_ID_MCS_VLF_RX_STATUS (6807) from TAVELO "},
    {0x6841, 508, "Received C_MSG_ID_MCS_VLF_RX_STATUS (6841) from TAVELO "},
    {0x8110, 7, "Received C_MSG_ID_UHFC3_POWER_CONTROL_CMD (8110) from TAVELO "},
    {0x8111, 8, "Received C_MSG_ID_UHFC3_SELF_TEST_CMD (8111) from TAVELO "},
    {0x8112, 16, "Received C_MSG_ID_UHFC3_RADIO_SETTINGS_CMD (8112) from TAVELO "},
    {0x8113, 7, "Received C_MSG_ID_UHFC3_RESET_HPA_CMD (8113) from TAVELO "},
    {0x8114, 6, "Received C_MSG_ID_UHFC3_RX_ANTENNA_SELECTION_CMD (8114) from TAVELO "},
    {0x8150, 28, "Received C_MSG_ID_STE_CONFIG_SETTINGS (8150) from TAVELO "},
    {0x8151, 12, "Received C_MSG_ID_STE_FIRST_ISDN_DIGIT (8151) from TAVELO "},
    {0x8203, 4014, "Received C_MSG_ID_PBX_DATA_RESPONSE (8203) from TAVELO "},
    {0x9106, 8, "Received C_MSG_ID_NPES_SERVER_RESPONSE_MESSAGE (9106) from TAVELO "},
};

TEST(PeerMessageHandlerTest, ForwardsEachTypeAsItsExactBytesThenItsLine) {
  for (const ForwardCase& c : kForwardCases) {
    // The trace shows the ID in decimal: a failure for 0x8203 is reported with 33283.
    SCOPED_TRACE(c.id);
    CFakePeerSide services;
    CPeerMessageHandler handler(services);
    const Bytes message = MakeMessage(c.id, c.layoutSize, c.layoutSize);

    handler.OnPeerMessage(c.id, message.data(), message.size());

    // Ends the test if an event is missing, since the indexing below would then be out of range.
    // The exact count is checked separately because 0x8203 may add events after these two.
    ASSERT_GE(services.events.size(), 2u);
    EXPECT_EQ(services.events[0], Submitted(message));
    EXPECT_EQ(services.events[1], Status(c.line));
    // Only the PBX data response goes on to the soft-key parser.
    if (c.id != 0x8203) {
      EXPECT_EQ(services.events.size(), 2u);
    }
  }
}

TEST(PeerMessageHandlerTest, TrainingInitiatedResponseReachesTheRouter) {
  CFakePeerSide services;
  CPeerMessageHandler handler(services);
  // Written out by hand rather than through MakeMessage, so the byte order is pinned: ID 0x6101 as
  // 01 61, length 6 as 06 00.
  const Bytes message = {0x01, 0x61, 0x06, 0x00, 0xAA, 0xBB};
  handler.OnPeerMessage(0x6101, message.data(), message.size());
  EXPECT_EQ(services.events,
            (std::vector<ServiceEvent>{Submitted(message),
                                       Status("Received C_MSG_ID_TRAINING_INITIATED_RESPONSE (6101) from TAVELO ")}));
}

// 0x8150 has a 28-byte layout.
struct LengthCase {
  const char* name;
  std::uint16_t lengthField;
  std::size_t byteCount;
  std::size_t sentSize;  // 0: nothing reaches the router
};

// The size sent is the smallest of the length field, the bytes delivered and the 28-byte layout,
// or nothing if that is below the 4-byte header. For example, 40 and 40 give 28, 28 and 12 give
// 12, and 28 and 3 give 3, which is no whole header, so nothing is sent.
const LengthCase kLengthCases[] = {
    {"Exact", 28, 28, 28},
    {"HeaderOnly", 4, 4, 4},
    {"ShorterThanLayout", 10, 10, 10},
    {"LongerCutToLayout", 40, 40, 28},
    {"LengthBeyondDelivery", 28, 12, 12},
    {"LargestLength", 0xFFFF, 28, 28},
    {"LengthZero", 0, 28, 0},
    {"LengthThree", 3, 28, 0},
    {"NoWholeHeader", 28, 3, 0},
};

TEST(PeerMessageHandlerTest, HandsTheRouterNothingBeyondTheRecordOrTheDelivery) {
  for (const LengthCase& c : kLengthCases) {
    SCOPED_TRACE(c.name);
    CFakePeerSide services;
    CPeerMessageHandler handler(services);
    const Bytes full = MakeMessage(0x8150, c.lengthField, std::max<std::size_t>(c.byteCount, 28));
    // A separate vector of just the delivered bytes: a handler that went by the length field alone
    // would read past its end instead of finding the rest of full.
    const Bytes delivered(full.begin(), full.begin() + c.byteCount);

    handler.OnPeerMessage(0x8150, delivered.data(), delivered.size());

    std::vector<ServiceEvent> expected;
    if (c.sentSize > 0) {
      Bytes sent(full.begin(), full.begin() + c.sentSize);
      sent[2] = static_cast<std::uint8_t>(c.sentSize);  // the header says what is sent
      sent[3] = 0;
      expected.push_back(Submitted(sent));
    }
    // The line is expected even when nothing was submitted.
    expected.push_back(Status("Received C_MSG_ID_STE_CONFIG_SETTINGS (8150) from TAVELO "));
    EXPECT_EQ(services.events, expected);
  }
}

struct ResponseCase {
  const char* name;
  Bytes message;
  bool hasRouter;
  HRESULT submitResult;
  // Expected byte 4 of the answer: 1 if any of the four bytes after the message's header is
  // nonzero, with undelivered bytes counting as zero.
  std::uint8_t flag;
  bool failureLine;
};

// The value is four bytes wide, so 0x80 in its last byte alone gives flag 1. The answer stays 8
// bytes long even where the message claims 20 and delivers 12. S_FALSE is nonzero but a success
// code, so comparing the result with S_OK would wrongly report a failure.
const ResponseCase kResponseCases[] = {
    {"ValueZero", {0x04, 0x91, 0x08, 0x00, 0, 0, 0, 0}, true, S_OK, 0, false},
    {"ValueOne", {0x04, 0x91, 0x08, 0x00, 1, 0, 0, 0}, true, S_OK, 1, false},
    {"TopBitOnly", {0x04, 0x91, 0x08, 0x00, 0, 0, 0, 0x80}, true, S_OK, 1, false},
    {"LongerLengthStillEight", {0x04, 0x91, 0x14, 0x00, 0, 0, 2, 0, 9, 9, 9, 9}, true, S_OK, 1, false},
    {"ShortDeliveryReadsZero", {0x04, 0x91, 0x08, 0x00, 0}, true, S_OK, 0, false},
    {"ShortDeliveryWithValue", {0x04, 0x91, 0x08, 0x00, 0, 5}, true, S_OK, 1, false},
    {"FailingSend", {0x04, 0x91, 0x08, 0x00, 1, 0, 0, 0}, true, E_FAIL, 1, true},
    {"FailingSendOtherCode", {0x04, 0x91, 0x08, 0x00, 1, 0, 0, 0}, true, RPC_E_DISCONNECTED, 1, true},
    {"SuccessCodeNotZero", {0x04, 0x91, 0x08, 0x00, 1, 0, 0, 0}, true, S_FALSE, 1, false},
    {"NoRouter", {0x04, 0x91, 0x08, 0x00, 1, 0, 0, 0}, false, E_FAIL, 1, false},
};

TEST(PeerMessageHandlerTest, TaveloResponseIsAnsweredAndTurnsTheSessionTimeOn) {
  for (const ResponseCase& c : kResponseCases) {
    SCOPED_TRACE(c.name);
    CFakePeerSide services;
    services.hasRouter = c.hasRouter;
    services.submitResult = c.submitResult;
    CPeerMessageHandler handler(services);

    handler.OnPeerMessage(0x9104, c.message.data(), c.message.size());

    std::vector<ServiceEvent> expected;
    // Without a router there is neither an answer nor a failure line, although submitResult is
    // E_FAIL in that row; the session time and the line still follow.
    if (c.hasRouter) expected.push_back(Submitted({0x02, 0x91, 0x08, 0x00, c.flag, 0, 0, 0}));
    if (c.failureLine) expected.push_back(Error("Send Status Message to Local IOS failed!"));
    expected.push_back(SessionTimeEnabled());
    expected.push_back(Status("Received C_MSG_ID_TAVELO_RESPONSE_MESSAGE (9104) from TAVELO "));
    EXPECT_EQ(services.events, expected);
  }
}

// Sends the same message twice through one handler, so enabling the session time just the first
// time would fail here.
TEST(PeerMessageHandlerTest, EveryResponseEnablesTheSessionTime) {
  CFakePeerSide services;
  CPeerMessageHandler handler(services);
  const Bytes message = {0x04, 0x91, 0x08, 0x00, 1, 0, 0, 0};
  handler.OnPeerMessage(0x9104, message.data(), message.size());
  handler.OnPeerMessage(0x9104, message.data(), message.size());
  const ServiceEvent status = Submitted({0x02, 0x91, 0x08, 0x00, 1, 0, 0, 0});
  const ServiceEvent line = Status("Received C_MSG_ID_TAVELO_RESPONSE_MESSAGE (9104) from TAVELO ");
  EXPECT_EQ(services.events, (std::vector<ServiceEvent>{status, SessionTimeEnabled(), line, status,
                                                        SessionTimeEnabled(), line}));
}

struct LineOnlyCase {
  std::uint16_t id;
  ServiceEvent line;
};

// The line for an unknown ID gives it in hex without padding or prefix, so 0x0000 appears as 0.
const LineOnlyCase kLineOnlyCases[] = {
    {0x8152, Status("Received C_MSG_ID_STE_ISDN_DIGIT_COMPLETE (8152) from TAVELO ")},
    {0x8153, Status("Received C_MSG_ID_STE_SECURE_MODE (8153) from TAVELO ")},
    {0x8204, Status("Received C_MSG_ID_PBX_DATA_INSERT (8204) from TAVELO ")},
    {0x8205, Status("Received C_MSG_ID_PBX_DATA_UPDATE (8205) from TAVELO ")},
    {0x8206, Status("Received C_MSG_ID_PBX_DATA_DELETE (8206) from TAVELO ")},
    {0x8207, Status("Received C_MSG_ID_PBX_DATA_UNAVAILABLE (8207) from TAVELO ")},
    {0x6102, Error("Unrecognizable Tavelo Message received: 6102")},  // a router-side ID
    {0x0000, Error("Unrecognizable Tavelo Message received: 0")},
    {0xFFFF, Error("Unrecognizable Tavelo Message received: FFFF")},
    {0x9102, Error("Unrecognizable Tavelo Message received: 9102")},
};

TEST(PeerMessageHandlerTest, LogOnlyAndUnknownIdsGiveOneLineAndSendNothing) {
  for (const LineOnlyCase& c : kLineOnlyCases) {
    SCOPED_TRACE(c.id);
    CFakePeerSide services;
    CPeerMessageHandler handler(services);
    // 64 bytes with a matching length field, so a missing send is due to the ID and not to a lack
    // of bytes.
    const Bytes message = MakeMessage(c.id, 64, 64);
    handler.OnPeerMessage(c.id, message.data(), message.size());
    EXPECT_EQ(services.events, std::vector<ServiceEvent>{c.line});
  }
}

}  // namespace
