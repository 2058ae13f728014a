// What SubmitMessage and AnnounceMessage put on the bus, seen by a plain subscriber: the
// subject from the message's ID, the bytes exactly as handed over (no more than the length
// given), the sender and the kind of call in the headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/bus/bus_wire.h"
#include "platform/bus/prepared_header_msg.h"
#include "platform/bus/received_header.h"
#include "platform/bus/reused_publications.h"
#include "tests/integration/bus/bus_test_support.h"
#include "tests/support/nats_server_fixture.h"
#include "tests/support/nats_test_client.h"

namespace {

using namespace bus_test;
using test_support::NatsTestClient;

class RouterWireTest : public test_support::NatsServerSuite {
 protected:
  void SetUp() override {
    NatsServerSuite::SetUp();
    m_classes = std::make_unique<ScopedBusClasses>(TestBusOptions(Server().Url()));
    HRESULT hr = E_FAIL;
    m_router = CreateRouter(&hr);
    ASSERT_EQ(hr, S_OK);
    m_tap = std::make_unique<NatsTestClient>(Server().Url());
    m_subscription = m_tap->SubscribeSync("corvale.router.>");
  }
  void TearDown() override {
    m_router.Release();
    m_classes.reset();
  }

  std::unique_ptr<ScopedBusClasses> m_classes;
  CComPtr<IMessageRouter> m_router;
  std::unique_ptr<NatsTestClient> m_tap;
  NatsSubscriptionPtr m_subscription;
};

enum class Call { kSubmit, kAnnounce };

struct WireCase {
  const char* name;
  Call call;
  std::vector<std::uint8_t> buffer;
  std::int32_t length;  // what the caller passes: the header's length field
  std::uint32_t sender;
  const char* subject;
  std::vector<std::uint8_t> payload;
  const char* senderText;
  const char* callText;
};

const WireCase kWireCases[] = {
    {"SubmitHeaderOnly", Call::kSubmit, {0x23, 0x61, 0x04, 0x00}, 4, 42, "corvale.router.6123",
     {0x23, 0x61, 0x04, 0x00}, "42", "submit"},
    {"AnnounceStartupComplete", Call::kAnnounce, {0x0A, 0x61, 0x08, 0x00, 0x2A, 0x00, 0x00, 0x00}, 8, 42,
     "corvale.router.610A", {0x0A, 0x61, 0x08, 0x00, 0x2A, 0x00, 0x00, 0x00}, "42", "announce"},
    {"HexDigitsUpperCase", Call::kSubmit, {0xCD, 0xAB, 0x05, 0x00, 0x01}, 5, 1, "corvale.router.ABCD",
     {0xCD, 0xAB, 0x05, 0x00, 0x01}, "1", "submit"},
    {"IdPaddedToFourDigits", Call::kSubmit, {0x0A, 0x00, 0x04, 0x00}, 4, 1, "corvale.router.000A",
     {0x0A, 0x00, 0x04, 0x00}, "1", "submit"},
    {"OnlyTheLengthGiven", Call::kSubmit, {0x01, 0x61, 0x06, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, 6, 9,
     "corvale.router.6101", {0x01, 0x61, 0x06, 0x00, 0x11, 0x22}, "9", "submit"},
    {"NulAndHighBytesKept", Call::kAnnounce, {0x01, 0x61, 0x08, 0x00, 0x00, 0xFF, 0x00, 0x80}, 8, 9,
     "corvale.router.6101", {0x01, 0x61, 0x08, 0x00, 0x00, 0xFF, 0x00, 0x80}, "9", "announce"},
    {"SenderZero", Call::kSubmit, {0x23, 0x61, 0x04, 0x00}, 4, 0, "corvale.router.6123", {0x23, 0x61, 0x04, 0x00},
     "0", "submit"},
    {"LargestSender", Call::kSubmit, {0x23, 0x61, 0x04, 0x00}, 4, 4294967295u, "corvale.router.6123",
     {0x23, 0x61, 0x04, 0x00}, "4294967295", "submit"},
};

TEST_F(RouterWireTest, PutsTheMessageAndItsHeadersOnTheBus) {
  for (const WireCase& c : kWireCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> buffer = c.buffer;
    HRESULT hr = c.call == Call::kSubmit ? m_router->SubmitMessage(buffer.data(), c.length, 0, c.sender)
                                         : m_router->AnnounceMessage(buffer.data(), c.length, 0, c.sender);
    ASSERT_EQ(hr, S_OK);
    // The caller reuses its buffer as soon as the call returns.
    std::fill(buffer.begin(), buffer.end(), 0xEE);

    NatsMsgPtr msg = NatsTestClient::Next(m_subscription.get());
    ASSERT_TRUE(msg);
    EXPECT_STREQ(natsMsg_GetSubject(msg.get()), c.subject);
    EXPECT_EQ(NatsTestClient::Payload(msg.get()), c.payload);
    // The header block itself, byte for byte, as every subscriber's client receives it (read
    // before the client's own reading, which parses the block in place).
    const std::optional<std::string_view> block = ReceivedHeaderBlock(msg.get());
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(*block, std::string("NATS/1.0\r\n") + kSenderHeader + ": " + c.senderText + "\r\n" + kCallHeader +
                          ": " + c.callText + "\r\n\r\n");
    EXPECT_EQ(NatsTestClient::Header(msg.get(), kSenderHeader), c.senderText);
    EXPECT_EQ(NatsTestClient::Header(msg.get(), kCallHeader), c.callText);
  }
}

TEST_F(RouterWireTest, MessagesFromOneCallerArriveInCallOrder) {
  constexpr int kMessages = 50;
  for (int i = 0; i < kMessages; ++i) {
    std::vector<std::uint8_t> message = RouterMessage(i % 3 == 0 ? 0x6101 : 0x6123, {static_cast<std::uint8_t>(i)});
    HRESULT hr = i % 2 == 0 ? m_router->SubmitMessage(message.data(), 5, 0, 42)
                            : m_router->AnnounceMessage(message.data(), 5, 0, 42);
    ASSERT_EQ(hr, S_OK);
  }
  for (int i = 0; i < kMessages; ++i) {
    SCOPED_TRACE(i);
    NatsMsgPtr msg = NatsTestClient::Next(m_subscription.get());
    ASSERT_TRUE(msg);
    std::vector<std::uint8_t> payload = NatsTestClient::Payload(msg.get());
    ASSERT_EQ(payload.size(), 5u);
    EXPECT_EQ(payload[4], i);
    EXPECT_EQ(NatsTestClient::Header(msg.get(), kCallHeader), i % 2 == 0 ? "submit" : "announce");
  }
}

// Callers on several threads at once: one of them writes over a kept message while the
// others make their own, and no caller's payload ever goes out in another's message.
TEST_F(RouterWireTest, CallersAtOnceEachPublishTheirOwnBytes) {
  constexpr int kThreads = 4;
  constexpr int kMessagesEach = 2000;
  std::vector<std::thread> callers;
  std::vector<HRESULT> failures(kThreads, S_OK);
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kMessagesEach; ++i) {
        // One ID, one size and one sender for all: every caller's message has the same key.
        std::vector<std::uint8_t> message =
            RouterMessage(0x6101, {static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(i & 0xFF),
                                   static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(t ^ 0x5A)});
        const HRESULT hr = m_router->SubmitMessage(message.data(), static_cast<std::int32_t>(message.size()), 0, 42);
        if (FAILED(hr)) failures[t] = hr;
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(failures, std::vector<HRESULT>(kThreads, S_OK));
  std::vector<int> next(kThreads, 0);
  for (int n = 0; n < kThreads * kMessagesEach; ++n) {
    NatsMsgPtr msg = NatsTestClient::Next(m_subscription.get());
    ASSERT_TRUE(msg) << "after " << n << " messages";
    const std::vector<std::uint8_t> payload = NatsTestClient::Payload(msg.get());
    ASSERT_EQ(payload.size(), 8u);
    const int t = payload[4];
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(payload[7], t ^ 0x5A);
    // Each caller's messages arrive whole and in its own order.
    EXPECT_EQ(payload[5] | (payload[6] << 8), next[t]) << "caller " << t;
    next[t] = (payload[5] | (payload[6] << 8)) + 1;
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kMessagesEach));
}

}  // namespace

// Messages made from a prepared header block and through the client's header calls reach a
// subscriber alike: the same block, byte for byte, and the same payload; a payload too long
// to prepare takes the calls' way and arrives the same.
class PreparedHeaderTest : public test_support::NatsServerSuite {};

TEST_F(PreparedHeaderTest, BlockAndPayloadAsTheClientsOwn) {
  ASSERT_TRUE(PreparedHeadersInUse()) << "the client's message from a prepared block did not read back as made";
  NatsTestClient client(Server().Url());
  NatsSubscriptionPtr subscription = client.SubscribeSync("prepared.>");
  struct Case {
    const char* name;
    std::vector<HeaderField> fields;
    std::size_t payloadSize;
  };
  const std::vector<Case> cases = {
      {"TwoFields", {{kSenderHeader, "1234"}, {kCallHeader, kCallSubmit}}, 6},
      {"OneField", {{kMemberHeader, "TaveloProxy"}}, 1},
      {"Announce", {{kSenderHeader, "0"}, {kCallHeader, kCallAnnounce}}, 4},
      {"LongestPrepared", {{kSenderHeader, "4294967295"}, {kCallHeader, kCallSubmit}}, kMostPreparedPayload},
      {"AboveThePreparedSize", {{kSenderHeader, "7"}, {kCallHeader, kCallSubmit}}, kMostPreparedPayload + 1},
      {"ValueWithSpaces", {{kMemberHeader, "Tavelo Proxy 2"}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string payload(c.payloadSize, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
    std::vector<std::string> blocks;
    for (const bool prepared : {true, false}) {
      NatsMsgPtr msg;
      const int length = static_cast<int>(payload.size());
      ASSERT_EQ(prepared ? CreateMsgWithHeaders("prepared.case", c.fields, payload.data(), length, &msg)
                         : CreateMsgWithHeaderCalls("prepared.case", c.fields, payload.data(), length, &msg),
                NATS_OK);
      ASSERT_EQ(natsConnection_PublishMsg(client.Get(), msg.get()), NATS_OK);
      NatsMsgPtr received = NatsTestClient::Next(subscription.get());
      ASSERT_TRUE(received);
      const std::optional<std::string_view> block = ReceivedHeaderBlock(received.get());
      ASSERT_TRUE(block.has_value());
      blocks.emplace_back(*block);
      const std::vector<std::uint8_t> got = NatsTestClient::Payload(received.get());
      EXPECT_EQ(std::string(got.begin(), got.end()), payload);
    }
    EXPECT_EQ(blocks[0], blocks[1]);
    std::string expected = "NATS/1.0\r\n";
    for (const HeaderField& field : c.fields) expected += std::string(field.name) + ": " + std::string(field.value) + "\r\n";
    EXPECT_EQ(blocks[0], expected + "\r\n");
  }
}

TEST_F(PreparedHeaderTest, RefusesWhatCouldForgeAHeader) {
  const std::vector<std::vector<HeaderField>> refused = {
      {{kSenderHeader, "1\r\nCorvale-Call: announce"}},
      {{kSenderHeader, "1\n"}},
      {{"Corvale-Sender: 1\r\nX", "2"}},
      {{"", "2"}},
      {{"Name With Space", "2"}},
  };
  for (const auto& fields : refused) {
    NatsMsgPtr msg;
    EXPECT_EQ(CreateMsgWithHeaders("prepared.case", fields, "x", 1, &msg), NATS_INVALID_ARG);
    EXPECT_FALSE(msg);
    EXPECT_EQ(CreateMsgWithHeaderCalls("prepared.case", fields, "x", 1, &msg), NATS_INVALID_ARG);
    EXPECT_FALSE(msg);
  }
}

// A publication kept and written over reaches a subscriber exactly as a message made for it
// would: each its own subject, header block and payload, in the order published, whatever
// came between (another key in the same slot, a payload too long to keep, a refused field).
class ReusedPublicationsTest : public test_support::NatsServerSuite {};

TEST_F(ReusedPublicationsTest, EachPublicationCarriesItsOwnBytes) {
  ASSERT_TRUE(PreparedHeadersInUse());
  NatsTestClient client(Server().Url());
  NatsSubscriptionPtr subscription = client.SubscribeSync("reused.>");
  CNatsMsgDisposal disposal;
  CReusedPublications reused(disposal);

  struct Publication {
    std::string subject;
    std::string sender;
    const char* call;
    std::string payload;
  };
  std::vector<Publication> publications;
  auto add = [&](std::string subject, std::string sender, const char* call, std::string payload) {
    publications.push_back({std::move(subject), std::move(sender), call, std::move(payload)});
  };
  // The same key again and again, each time with other bytes.
  for (int i = 0; i < 5; ++i) add("reused.6101", "42", kCallSubmit, std::string(6, static_cast<char>('a' + i)));
  // The same subject with another size, sender or call: other keys.
  add("reused.6101", "42", kCallSubmit, "longer payload");
  add("reused.6101", "43", kCallSubmit, "ffffff");
  add("reused.6101", "42", kCallAnnounce, "gggggg");
  add("reused.6101", "42", kCallSubmit, "hhhhhh");
  // An empty payload and one of the longest kept.
  add("reused.6101", "42", kCallSubmit, "");
  add("reused.6101", "42", kCallSubmit, std::string(kMostPreparedPayload, 'k'));
  add("reused.6101", "42", kCallSubmit, std::string(kMostPreparedPayload, 'K'));
  // Too long to keep: the caller makes its own, and what is kept stays as it was.
  add("reused.6101", "42", kCallSubmit, std::string(kMostPreparedPayload + 1, 'L'));
  add("reused.6101", "42", kCallSubmit, "iiiiii");
  // Far more keys than slots, twice over: slots are taken over and made again.
  for (int round = 0; round < 2; ++round) {
    for (int k = 0; k < static_cast<int>(CReusedPublications::kSlots) * 3; ++k) {
      add("reused." + std::to_string(7000 + k), "42", kCallSubmit, std::to_string(round) + "-" + std::to_string(k));
    }
  }

  for (const Publication& p : publications) {
    SCOPED_TRACE(p.subject + " " + p.payload.substr(0, 16));
    const HeaderField fields[] = {{kSenderHeader, p.sender}, {kCallHeader, p.call}};
    natsMsg* kept = nullptr;
    ASSERT_EQ(reused.Find(p.subject.c_str(), fields, p.payload.data(), static_cast<int>(p.payload.size()), &kept),
              NATS_OK);
    NatsMsgPtr own;
    if (kept == nullptr) {
      ASSERT_GT(p.payload.size(), kMostPreparedPayload) << "a short publication was not kept";
      ASSERT_EQ(CreateMsgWithHeaders(p.subject.c_str(), fields, p.payload.data(), static_cast<int>(p.payload.size()),
                                     &own),
                NATS_OK);
    }
    ASSERT_EQ(natsConnection_PublishMsg(client.Get(), kept != nullptr ? kept : own.get()), NATS_OK);
  }
  for (const Publication& p : publications) {
    SCOPED_TRACE(p.subject + " " + p.payload.substr(0, 16));
    NatsMsgPtr received = NatsTestClient::Next(subscription.get());
    ASSERT_TRUE(received);
    EXPECT_EQ(natsMsg_GetSubject(received.get()), p.subject);
    const std::optional<std::string_view> block = ReceivedHeaderBlock(received.get());
    const std::vector<std::uint8_t> got = NatsTestClient::Payload(received.get());
    EXPECT_EQ(std::string(got.begin(), got.end()), p.payload);
    if (p.payload.empty()) {
      // The block's own reading wants a payload behind it; the client's reading does not.
      EXPECT_EQ(NatsTestClient::Header(received.get(), kSenderHeader), p.sender);
      EXPECT_EQ(NatsTestClient::Header(received.get(), kCallHeader), p.call);
      continue;
    }
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(*block, std::string("NATS/1.0\r\n") + kSenderHeader + ": " + p.sender + "\r\n" + kCallHeader + ": " +
                          p.call + "\r\n\r\n");
  }
}

TEST_F(ReusedPublicationsTest, RefusedFieldsKeepNothing) {
  CNatsMsgDisposal disposal;
  CReusedPublications reused(disposal);
  const HeaderField good[] = {{kSenderHeader, "42"}, {kCallHeader, kCallSubmit}};
  const HeaderField forged[] = {{kSenderHeader, "42\r\nCorvale-Call: announce"}, {kCallHeader, kCallSubmit}};
  natsMsg* kept = nullptr;
  ASSERT_EQ(reused.Find("reused.6101", good, "abcdef", 6, &kept), NATS_OK);
  ASSERT_NE(kept, nullptr);
  natsMsg* refused = nullptr;
  EXPECT_EQ(reused.Find("reused.6101", forged, "abcdef", 6, &refused), NATS_INVALID_ARG);
  EXPECT_EQ(refused, nullptr);
  // The good key is made again, whole, after a refusal took its slot or not.
  natsMsg* again = nullptr;
  ASSERT_EQ(reused.Find("reused.6101", good, "ghijkl", 6, &again), NATS_OK);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::string_view(natsMsg_GetData(again), 6), "ghijkl");
}
