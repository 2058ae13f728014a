// One message each way through the running controller: a router message published on the bus
// reaches Tavelo, and a Tavelo message written to the listener reaches the bus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bus/bus_wire.h"
#include "tests/integration/ctrl/ctrl_test_environment.h"
#include "tests/support/nats_test_client.h"

namespace {

using test_support::NatsTestClient;

constexpr const char* kIdInfo4242 = "[PROCESS]\nTaveloProxy=4242\n";

TEST_F(CtrlTest, RouterMessageOnTheBusReachesTavelo) {
  WriteIdInfo(kIdInfo4242);
  StartMonitor();
  CreateController();
  Initialize();
  ASSERT_TRUE(Tavelo().WaitForFrame(0x9103)) << "no request message reached Tavelo";

  NatsTestClient member(Server().Url());
  // This station's own publication comes back to it and is dropped; the other member's
  // message after it is passed on. The bus keeps the order of one publisher's messages.
  std::vector<std::uint8_t> trainingInitiated(22, 0x00);
  trainingInitiated[0] = 0x00;
  trainingInitiated[1] = 0x61;
  trainingInitiated[2] = 22;
  member.Publish(RouterSubject(0x6100), trainingInitiated, {{kSenderHeader, "4242"}, {kCallHeader, kCallSubmit}});
  const std::vector<std::uint8_t> runStateUpdate = {0x23, 0x61, 0x04, 0x00};
  member.Publish(RouterSubject(0x6123), runStateUpdate, {{kSenderHeader, "77"}, {kCallHeader, kCallSubmit}});

  const auto frame = Tavelo().WaitForFrame(0x6123);
  ASSERT_TRUE(frame) << "the router message did not reach Tavelo";
  EXPECT_EQ(frame->bytes, runStateUpdate);
  for (const auto& received : Tavelo().Frames()) EXPECT_NE(received.id, 0x6100) << "an own message was passed on";
  EXPECT_TRUE(Sink().WaitFor(Status("Message Handler Received - C_MSG_ID_SCENARIO_RUN_STATE_UPDATE - 6123")));
}

TEST_F(CtrlTest, TaveloMessageOnTheListenerReachesTheBus) {
  WriteIdInfo(kIdInfo4242);
  StartMonitor();
  NatsTestClient member(Server().Url());
  const NatsSubscriptionPtr responses = member.SubscribeSync(RouterSubject(0x6101));
  CreateController();
  Initialize();

  ASSERT_TRUE(Tavelo().ConnectBack(Settings().listenerPort));
  const std::vector<std::uint8_t> trainingInitiatedResponse = {0x01, 0x61, 0x06, 0x00, 0xAB, 0xCD};
  ASSERT_TRUE(Tavelo().SendBack(trainingInitiatedResponse));

  const NatsMsgPtr submitted = NatsTestClient::Next(responses.get(), 10000);
  ASSERT_NE(submitted, nullptr) << "the Tavelo message did not reach the bus";
  EXPECT_EQ(NatsTestClient::Payload(submitted.get()), trainingInitiatedResponse);
  EXPECT_EQ(NatsTestClient::Header(submitted.get(), kSenderHeader), "4242");
  EXPECT_EQ(NatsTestClient::Header(submitted.get(), kCallHeader), std::string(kCallSubmit));
  EXPECT_TRUE(Sink().WaitFor(Status("Received C_MSG_ID_TRAINING_INITIATED_RESPONSE (6101) from TAVELO ")));
}

}  // namespace
