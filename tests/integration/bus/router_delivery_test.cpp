// Router deliveries from another bus client to a callback registered through the Message
// Router object: the bytes as published, the ID, the sender from its header, on the relay
// thread or the bus client's (never the registering thread, which need not pump anything),
// one at a time and in the bus's order across IDs.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/bus/bus_wire.h"
#include "tests/integration/bus/bus_test_support.h"
#include "tests/integration/bus/router_suite.h"
#include "tests/support/nats_test_client.h"

namespace {

using namespace bus_test;
using test_support::Headers;
using test_support::NatsTestClient;

class RouterDeliveryTest : public RouterSuite {
 protected:
  void Register(CRecordingCallback& callback, const std::vector<std::uint16_t>& ids, std::uint32_t processId = 77) {
    ASSERT_EQ(m_router->RegisterForMessages(ids.data(), static_cast<std::int32_t>(ids.size()), &callback, processId),
              S_OK);
  }

  void PublishFrom(std::uint32_t sender, std::uint16_t id, const std::vector<std::uint8_t>& payload) {
    m_client->Publish(RouterSubject(id), payload,
                         {{kSenderHeader, std::to_string(sender)}, {kCallHeader, kCallSubmit}});
  }

  // Callbacks live as long as the fixture: the router may still hold them until TearDown.
  CRecordingCallback& NewCallback() { return m_callbacks.emplace_back(); }

  std::deque<CRecordingCallback> m_callbacks;
};

struct DeliveryCase {
  const char* name;
  std::uint16_t id;
  std::vector<std::uint8_t> payload;
  std::optional<std::string> senderHeader;  // nullopt: no Corvale-Sender header at all
  std::uint32_t expectedSender;
};

std::vector<std::uint8_t> LargeBlock() {
  std::vector<std::uint8_t> bytes = RouterMessage(0x8304, std::vector<std::uint8_t>(49996));
  for (std::size_t i = 4; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  return bytes;
}

const DeliveryCase kDeliveryCases[] = {
    {"HeaderOnly", 0x6123, {0x23, 0x61, 0x04, 0x00}, "42", 42},
    {"WithBody", 0x6125, {0x25, 0x61, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00}, "7", 7},
    {"NulAndHighBytesKept", 0x6125, {0x25, 0x61, 0x08, 0x00, 0x00, 0xFF, 0x00, 0x80}, "7", 7},
    {"BytesBeyondTheHeaderLength", 0x6123, {0x23, 0x61, 0x04, 0x00, 0xAA, 0xBB, 0xCC}, "7", 7},
    {"EmptyPayload", 0x6123, {}, "7", 7},
    {"LargestSender", 0x6123, {0x23, 0x61, 0x04, 0x00}, "4294967295", 4294967295u},
    {"SenderAboveU32CountsAsZero", 0x6123, {0x23, 0x61, 0x04, 0x00}, "4294967296", 0},
    {"SenderNotDecimalCountsAsZero", 0x6123, {0x23, 0x61, 0x04, 0x00}, "4x", 0},
    {"NegativeSenderCountsAsZero", 0x6123, {0x23, 0x61, 0x04, 0x00}, "-1", 0},
    {"MissingSenderCountsAsZero", 0x6123, {0x23, 0x61, 0x04, 0x00}, std::nullopt, 0},
    {"BulkBlock", 0x8304, LargeBlock(), "42", 42},
};

TEST_F(RouterDeliveryTest, DeliversWhatAnotherMemberPublished) {
  CRecordingCallback& callback = NewCallback();
  Register(callback, {0x6123, 0x6125, 0x8304});
  const std::thread::id self = std::this_thread::get_id();

  std::size_t expected = 0;
  for (const DeliveryCase& c : kDeliveryCases) {
    SCOPED_TRACE(c.name);
    Headers headers = {{kCallHeader, kCallSubmit}};
    if (c.senderHeader) headers.emplace_back(kSenderHeader, *c.senderHeader);
    m_client->Publish(RouterSubject(c.id), c.payload, headers);
    ++expected;
    ASSERT_TRUE(callback.WaitForDeliveries(expected));
    Delivery got = callback.Deliveries().back();
    EXPECT_EQ(got.bytes, c.payload);
    EXPECT_EQ(got.byteCount, c.payload.size());
    EXPECT_FALSE(got.pointerWasNull);
    EXPECT_EQ(got.id, c.id);
    EXPECT_EQ(got.sender, c.expectedSender);
    EXPECT_EQ(got.reserved, 0u);
    EXPECT_NE(got.thread, self);
  }
}

TEST_F(RouterDeliveryTest, DeliveriesRunWithoutTheRegisteringThreadsHelp) {
  CRecordingCallback& callback = NewCallback();
  Register(callback, {0x6123});
  QueuedCallCounter queued;

  PublishFrom(42, 0x6123, RouterMessage(0x6123));
  // This thread neither pumps nor waits in its apartment: a window thread that is busy (or
  // stuck) must not hold up the relay.
  ASSERT_TRUE(callback.WaitForDeliveries(1));
  EXPECT_NE(callback.Deliveries()[0].thread, std::this_thread::get_id());
  EXPECT_FALSE(queued.WaitForQueued(1, 0ms)) << "a delivery was queued into the registering thread's apartment";
  EXPECT_EQ(PumpApartment(), 0u);
}

TEST_F(RouterDeliveryTest, DeliversOneAtATimeInTheBusOrderAcrossIds) {
  CRecordingCallback& callback = NewCallback();
  const std::vector<std::uint16_t> ids = {0x6123, 0x6125, 0x6100, 0x8115, 0x9105};
  Register(callback, ids);
  // Bursts long enough that two delivery threads, or a per-ID queue, would interleave them.
  constexpr int kMessages = 2000;
  for (int i = 0; i < kMessages; ++i) {
    const std::uint16_t id = ids[static_cast<std::size_t>(i * 7 + i / 3) % ids.size()];
    PublishFrom(42, id,
                RouterMessage(id, {static_cast<std::uint8_t>(i & 0xFF), static_cast<std::uint8_t>(i >> 8), 0x00, 0x00}));
  }
  ASSERT_TRUE(callback.WaitForDeliveries(kMessages));

  std::vector<Delivery> got = callback.Deliveries();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kMessages));
  // A delivery runs on the relay thread, or, for a message that came alone, on the bus
  // client's thread; never on the registering thread, never two at once.
  for (int i = 0; i < kMessages; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].id, ids[static_cast<std::size_t>(i * 7 + i / 3) % ids.size()]);
    ASSERT_EQ(got[i].bytes.size(), 8u);
    ASSERT_EQ(got[i].bytes[4] | (got[i].bytes[5] << 8), i) << "delivered out of the bus's order";
    EXPECT_NE(got[i].thread, std::this_thread::get_id());
  }
  EXPECT_FALSE(callback.Overlapped());
}

TEST_F(RouterDeliveryTest, UnregisteredIdsDoNotArrive) {
  CRecordingCallback& callback = NewCallback();
  Register(callback, {0x6123});
  PublishFrom(42, 0x6124, RouterMessage(0x6124));
  PublishFrom(42, 0x2361, RouterMessage(0x2361));
  m_client->Publish("corvale.router.6123.extra", RouterMessage(0x6123), {{kSenderHeader, "42"}});
  m_client->Publish("corvale.router.61230", RouterMessage(0x6123), {{kSenderHeader, "42"}});
  // The last one in: once it is here, anything published before it would have been too.
  PublishFrom(42, 0x6123, RouterMessage(0x6123, {0x5A}));

  ASSERT_TRUE(PumpUntilDeliveries(callback, 1));
  PumpApartment();
  std::vector<Delivery> got = callback.Deliveries();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, 0x6123u);
  EXPECT_EQ(got[0].bytes, RouterMessage(0x6123, {0x5A}));
}

TEST_F(RouterDeliveryTest, AnIdListedTwiceIsDeliveredOnce) {
  CRecordingCallback& callback = NewCallback();
  Register(callback, {0x6123, 0x6125, 0x6123, 0x6123});
  PublishFrom(42, 0x6123, RouterMessage(0x6123));
  PublishFrom(42, 0x6125, RouterMessage(0x6125));

  ASSERT_TRUE(PumpUntilDeliveries(callback, 2));
  PumpApartment();
  std::vector<Delivery> got = callback.Deliveries();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, 0x6123u);
  EXPECT_EQ(got[1].id, 0x6125u);
}

TEST_F(RouterDeliveryTest, EveryCallbackOfAnIdReceivesIt) {
  CRecordingCallback& first = NewCallback();
  CRecordingCallback& second = NewCallback();
  Register(first, {0x6123});
  Register(second, {0x6123, 0x6125}, 78);
  PublishFrom(42, 0x6123, RouterMessage(0x6123, {0x01}));

  ASSERT_TRUE(PumpUntil([&] { return first.DeliveryCount() == 1 && second.DeliveryCount() == 1; }));
  EXPECT_EQ(first.Deliveries()[0].bytes, RouterMessage(0x6123, {0x01}));
  EXPECT_EQ(second.Deliveries()[0].bytes, RouterMessage(0x6123, {0x01}));
}

TEST_F(RouterDeliveryTest, OwnSubmissionIsDeliveredWithItsSender) {
  CRecordingCallback& callback = NewCallback();
  Register(callback, {0x6101}, 77);
  std::vector<std::uint8_t> message = RouterMessage(0x6101, {0x01, 0x02});
  ASSERT_EQ(m_router->SubmitMessage(message.data(), static_cast<std::int32_t>(message.size()), 0, 77), S_OK);

  ASSERT_TRUE(PumpUntilDeliveries(callback, 1));
  Delivery got = callback.Deliveries()[0];
  EXPECT_EQ(got.bytes, message);
  EXPECT_EQ(got.id, 0x6101u);
  EXPECT_EQ(got.sender, 77u);
}

TEST_F(RouterDeliveryTest, DeliveriesOutliveTheRegisteringThread) {
  CRecordingCallback& callback = NewCallback();
  HRESULT registerResult = E_FAIL;
  std::thread::id registeringThread;
  std::thread([&] {
    ScopedApartment apartment;
    const std::uint16_t ids[] = {0x6123};
    registerResult = m_router->RegisterForMessages(ids, 1, &callback, 77);
    registeringThread = std::this_thread::get_id();
  }).join();
  ASSERT_EQ(registerResult, S_OK);

  // The thread and its apartment are gone; the registration is the router's, not theirs.
  PublishFrom(42, 0x6123, RouterMessage(0x6123));
  ASSERT_TRUE(callback.WaitForDeliveries(1));
  EXPECT_NE(callback.Deliveries()[0].thread, registeringThread);
  EXPECT_EQ(m_router->RemoveMember(&callback), S_OK);
  EXPECT_EQ(callback.References(), 1u);
}

}  // namespace
