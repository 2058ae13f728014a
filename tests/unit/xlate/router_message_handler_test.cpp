/*
 * Checks the router-side message handler by calling OnRouterMessage and comparing the events that
 * CFakeRouterSide recorded, in order. The handler first drops messages whose sender is its own
 * process, then acts on the ID: it sends the message to the peer, starts a session, or only
 * reports a line. The tables vary the ID, the sender, the length field and the number of bytes
 * delivered, because each of these can change what is sent. Each table row uses a new fake and
 * handler.
 */
#include <algorithm>
#include "xlate/router_message_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/xlate/fake_proxy_services.h"

namespace {

// Differs from the fake's default processId of 42, so these messages are not dropped as the
// program's own.
constexpr std::uint32_t kOtherSender = 7;

struct PassOnCase {
  std::uint16_t id;
  std::uint16_t layoutSize;
  const char* line;  // null: no line
};

// All of these but 0x6301 also produce a status line; for that ID the send must be the only event.
const PassOnCase kPassOnCases[] = {
    {0x6100, 22, "Message Handler Received - C_MSG_ID_TRAINING_INITIATED - 6100"},
    {0x6102, 84, "Message Handler Received - C_MSG_ID_SCENARIO_CONFIGURATION - 6102"},
    {0x6121, 6, "Message Handler Received - C_MSG_ID_SCENARIO_FAST_FORWARD_STATE_UPDATE - 6121"},
    {0x6122, 4, "Message Handler Received - C_MSG_ID_SCENARIO_FREEZE_STATE_UPDATE - 6122"},
    {0x6123, 4, "Message Handler Received - C_MSG_ID_SCENARIO_RUN_STATE_UPDATE - 6123"},
    {0x6125, 4, "Message Handler Received - C_MSG_ID_SCENARIO_STOP_STATE_UPDATE - 6125"},
    {0x6126, 16, "Message Handler Received - C_MSG_ID_SET_SESSION_TIME_AND_TYPE - 6126"},
    {0x6205, 144, "Message Handler Received - C_MSG_ID_FAULT_ACTIVITY_UPDATE - 6205"},
    {0x6300, 6, "Message Handler Received - C_MSG_ID_TRAINING_STATE_UPDATE - 6300"},
    {0x6301, 24, nullptr},
    {0x6312, 8, "Message Handler Received - C_MSG_ID_OAT_CREATECHECKPOINT - 6312"},
    {0x6314, 12, "Message Handler Received - C_MSG_ID_OAT_LOADCHECKPOINT - 6314"},
    {0x8115, 10, "Message Handler Received - C_MSG_ID_UHFC3_RADIO_FAULTS_RSP(8115)"},
    {0x8116, 13, "Message Handler Received - C_MSG_ID_UHFC3_RADIO_FAULTS_RSP(8116)"},
    {0x8117, 26, "Message Handler Received - C_MSG_ID_UHFC3_RADIO_FAULTS_RSP(8117)"},
    {0x8118, 65, "Message Handler Received - C_MSG_ID_UHFC3_RADIO_FAULTS_RSP(8118)"},
    {0x8202, 14, "Message Handler Received - C_MSG_ID_PBX_DATA_REQUEST - 8202"},
    {0x9105, 24, "Message Handler Received - C_MSG_ID_NPES_SERVER_REQUEST_MESSAGE - 9105"},
};

TEST(RouterMessageHandlerTest, PassesEachTypeOnAsItsExactBytesThenItsLine) {
  for (const PassOnCase& c : kPassOnCases) {
    SCOPED_TRACE(c.id);
    CFakeRouterSide services;
    CRouterMessageHandler handler(services);
    const Bytes message = MakeMessage(c.id, c.layoutSize, c.layoutSize);

    // The result is 0 here and also for dropped messages, so it does not tell whether a message
    // was handled.
    EXPECT_EQ(handler.OnRouterMessage(message.data(), c.layoutSize, c.id, kOtherSender, 0), 0);

    std::vector<ServiceEvent> expected = {Sent(message)};
    if (c.line != nullptr) expected.push_back(Status(c.line));
    EXPECT_EQ(services.events, expected);
  }
}

TEST(RouterMessageHandlerTest, FreezeUpdateReachesTavelo) {
  CFakeRouterSide services;
  CRouterMessageHandler handler(services);
  const Bytes message = {0x22, 0x61, 0x04, 0x00};
  handler.OnRouterMessage(message.data(), 4, 0x6122, kOtherSender, 0);
  EXPECT_EQ(services.events,
            (std::vector<ServiceEvent>{
                Sent({0x22, 0x61, 0x04, 0x00}),
                Status("Message Handler Received - C_MSG_ID_SCENARIO_FREEZE_STATE_UPDATE - 6122")}));
}

struct OwnSenderCase {
  const char* name;
  std::uint32_t processId;
  std::uint32_t sender;
  std::uint32_t id;
  bool handled;
};

// A message is dropped when its sender equals ProcessId(), and 0 is no exception: 0 and 0 match, 0
// and 9 do not. The ID plays no part in this, so an own message with the unknown ID 0x1234 does
// not even give an error line.
const OwnSenderCase kOwnSenderCases[] = {
    {"OwnKnownId", 42, 42, 0x6122, false},
    {"OwnUnknownId", 42, 42, 0x1234, false},
    {"OwnStartSession", 42, 42, 0x9101, false},
    {"OwnBulk", 42, 42, 0x8304, false},
    {"ProcessIdZeroSenderZero", 0, 0, 0x6122, false},
    {"ProcessIdZeroOtherSender", 0, 9, 0x6122, true},
    {"OtherSender", 42, 41, 0x6122, true},
};

TEST(RouterMessageHandlerTest, DropsOwnMessagesBeforeAnythingElse) {
  for (const OwnSenderCase& c : kOwnSenderCases) {
    SCOPED_TRACE(c.name);
    CFakeRouterSide services;
    services.processId = c.processId;
    CRouterMessageHandler handler(services);
    const Bytes message = MakeMessage(static_cast<std::uint16_t>(c.id), 4, 4);
    EXPECT_EQ(handler.OnRouterMessage(message.data(), 4, c.id, c.sender, 0), 0);
    EXPECT_EQ(services.events.empty(), !c.handled);
  }
}

struct LineOnlyCase {
  std::uint32_t id;
  ServiceEvent line;
};

const LineOnlyCase kLineOnlyCases[] = {
    {0x8154, Status("Message Handler Received - C_MSG_ID_STE_POWER_STATUS(8154)")},
    {0x8155, Status("Message Handler Received - C_MSG_ID_STE_CRYPTO_CARD_STATE(8155)")},
    {0x8156, Status("Message Handler Received - C_MSG_ID_STE_CALL_EVENT(8156)")},
    {0x8157, Status("Message Handler Received - C_MSG_ID_STE_SECURE_REQUEST(8157)")},
    {0x8350, Status("Message Handler Received - <to be determined> - 8350")},
    {0x6124, Error("Received Unknown Message")},
    {0x0000, Error("Received Unknown Message")},
    {0x9102, Error("Received Unknown Message")},   // an ID this program builds, not one it takes
    {0x6101, Error("Received Unknown Message")},   // a Tavelo-side ID
    {0x16122, Error("Received Unknown Message")},  // beyond 16 bits: not 0x6122
};

TEST(RouterMessageHandlerTest, LogOnlyAndUnknownIdsGiveOneLineAndSendNothing) {
  for (const LineOnlyCase& c : kLineOnlyCases) {
    SCOPED_TRACE(c.id);
    CFakeRouterSide services;
    CRouterMessageHandler handler(services);
    // The cast keeps the low 16 bits, so for 0x16122 the header says 0x6122 while the argument
    // does not. A handler that took the ID from the header, or cut the argument to 16 bits, would
    // send the message and fail here.
    const Bytes message = MakeMessage(static_cast<std::uint16_t>(c.id), 64, 64);
    handler.OnRouterMessage(message.data(), 64, c.id, kOtherSender, 0);
    EXPECT_EQ(services.events, std::vector<ServiceEvent>{c.line});
  }
}

// 0x6126 has a 16-byte layout.
struct LengthCase {
  const char* name;
  std::uint16_t lengthField;
  std::uint32_t byteCount;  // bytes delivered
  std::int32_t sentSize;    // size handed to SendToPeer
  std::uint16_t sentLengthField;
};

// The size sent is the length field cut to 16, or 0 if it is below the 4-byte header. Unlike on
// the peer side, a short delivery does not shrink it: 16 claimed and 6 delivered sends 16 bytes,
// with zeros in bytes 6 to 15. With 2 bytes or none delivered, the length field itself has not
// arrived and the size is 0.
const LengthCase kLengthCases[] = {
    {"Exact", 16, 16, 16, 16},
    {"ShorterLength", 8, 16, 8, 8},
    {"HeaderOnly", 4, 16, 4, 4},
    {"LongerLengthCutToLayout", 20, 20, 16, 16},
    {"LargestLengthCutToLayout", 0xFFFF, 16, 16, 16},
    {"ZeroLength", 0, 16, 0, 0},
    {"LengthOne", 1, 16, 0, 0},
    {"LengthThree", 3, 16, 0, 0},
    {"ShortDeliveryZeroFilled", 16, 6, 16, 16},
    {"DeliveryWithoutLength", 16, 2, 0, 0},
    {"NothingDelivered", 16, 0, 0, 0},
};

TEST(RouterMessageHandlerTest, SendsOnlyWhatCanBeFramedAndNeverReadsPastTheDelivery) {
  for (const LengthCase& c : kLengthCases) {
    SCOPED_TRACE(c.name);
    CFakeRouterSide services;
    CRouterMessageHandler handler(services);
    const Bytes full = MakeMessage(0x6126, c.lengthField, std::max<std::size_t>(16, c.byteCount));
    const Bytes delivered(full.begin(), full.begin() + c.byteCount);

    handler.OnRouterMessage(delivered.data(), c.byteCount, 0x6126, kOtherSender, 0);

    Bytes expected;
    if (c.sentSize > 0) {
      expected = full;
      // Must come before the resize: byteCount can exceed the final size, as with 16 delivered and
      // 8 sent, and begin() + byteCount would then lie past the end.
      std::fill(expected.begin() + c.byteCount, expected.end(), 0);  // not delivered
      expected.resize(static_cast<std::size_t>(c.sentSize));
      expected[2] = static_cast<std::uint8_t>(c.sentLengthField);
      expected[3] = static_cast<std::uint8_t>(c.sentLengthField >> 8);
    }
    // Two events even when nothing can be framed: the handler still calls SendToPeer, with size 0,
    // where the peer-side handler makes no submit.
    ASSERT_EQ(services.events.size(), 2u);
    EXPECT_EQ(services.events[0].kind, ServiceEvent::Kind::kSendToPeer);
    EXPECT_EQ(services.events[0].size, c.sentSize);
    EXPECT_EQ(services.events[0].bytes, expected);
    EXPECT_EQ(services.events[1], Status("Message Handler Received - C_MSG_ID_SET_SESSION_TIME_AND_TYPE - 6126"));
  }
}

struct StartSessionCase {
  const char* name;
  std::uint32_t byteCount;
};

// Only the first 20 bytes count, so the 32-byte message must give the same request as the 20-byte
// one.
const StartSessionCase kStartSessionCases[] = {
    {"Whole", 20},
    {"ShortDelivery", 9},  // the session start sees zeros for what did not arrive
    {"Longer", 32},
};

TEST(RouterMessageHandlerTest, StartSessionRunsTheSessionStartThenItsLine) {
  for (const StartSessionCase& c : kStartSessionCases) {
    SCOPED_TRACE(c.name);
    CFakeRouterSide services;
    CRouterMessageHandler handler(services);
    Bytes message = MakeMessage(0x9101, 20, c.byteCount);
    const std::string address = "10.1.2.3";
    // Puts the address in the 16 bytes after the header, zero-filled after its last character.
    // With 9 bytes in all, the message ends after "10.1.".
    for (std::size_t i = 0; i < 16 && 4 + i < message.size(); ++i) {
      message[4 + i] = i < address.size() ? static_cast<std::uint8_t>(address[i]) : 0;
    }

    handler.OnRouterMessage(message.data(), c.byteCount, 0x9101, kOtherSender, 0);

    // Starts as zeros because bytes that did not arrive are expected as zero: with 9 delivered,
    // bytes 9 to 19 stay 0.
    Bytes request(20, 0);
    std::copy_n(message.begin(), std::min<std::size_t>(20, c.byteCount), request.begin());
    EXPECT_EQ(services.events,
              (std::vector<ServiceEvent>{
                  SessionStarted(request),
                  Status("Message Handler Received - C_MSG_ID_START_SESSION_REQUEST - 9101")}));
  }
}

}  // namespace
