// A bus server that goes away and comes back on the same port: the objects made before keep
// working once the client has reconnected, the registrations included, with no new call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bus/bus_wire.h"
#include "platform/com/bstr.h"
#include "tests/integration/bus/bus_test_support.h"
#include "tests/support/error_monitor_responder.h"
#include "tests/support/nats_server_fixture.h"
#include "tests/support/nats_test_client.h"

namespace {

using namespace bus_test;
using test_support::NatsTestClient;

// Long enough for both clients to notice the restart and reconnect on a loaded machine.
constexpr auto kReconnectTimeout = 30s;

TEST(BusRestartTest, CallsFailDuringAnOutageAndRegistrationsComeBackAfterIt) {
  test_support::NatsServer server;
  ScopedApartment apartment;
  ASSERT_EQ(apartment.Result(), S_OK);
  // Made before the router, so it outlives whatever the router still holds.
  CRecordingCallback callback;
  ScopedBusClasses classes(TestBusOptions(server.Url()));
  HRESULT hr = E_FAIL;
  CComPtr<IMessageRouter> router = CreateRouter(&hr);
  ASSERT_EQ(hr, S_OK);
  CComPtr<IErrorMonitor> monitor = CreateErrorMonitor(&hr);
  ASSERT_EQ(hr, S_OK);

  const std::uint16_t ids[] = {0x6123};
  ASSERT_EQ(router->RegisterForMessages(ids, 1, &callback, 77), S_OK);
  const test_support::Headers headers = {{kSenderHeader, "42"}, {kCallHeader, kCallSubmit}};
  {
    NatsTestClient publisher(server.Url());
    publisher.Publish(RouterSubject(0x6123), RouterMessage(0x6123, {0x01}), headers);
    ASSERT_TRUE(PumpUntilDeliveries(callback, 1));
  }

  server.Stop();
  // Once the client has seen the server go, a request fails at once instead of waiting out
  // its second; before that it may time out, so ask again until it knows.
  const CComBSTR name = CComBSTR::FromNarrow("TaveloProxy");
  HRESULT addResult = S_OK;
  for (auto deadline = std::chrono::steady_clock::now() + kReconnectTimeout;
       addResult != RPC_E_DISCONNECTED && std::chrono::steady_clock::now() < deadline;) {
    addResult = monitor->AddMember(name.Get(), 0);
  }
  EXPECT_EQ(addResult, RPC_E_DISCONNECTED);
  // Publications made meanwhile are kept for the reconnect: they count as sent.
  EXPECT_EQ(monitor->ReportText(name.Get(), 6, "hello"), S_OK);
  std::vector<std::uint8_t> buffered = RouterMessage(0x6102, {0x09});
  EXPECT_EQ(router->SubmitMessage(buffered.data(), 5, 0, 77), S_OK);

  server.Restart();

  // A message published before the router's client is back is lost (the bus keeps nothing),
  // so publish until one comes through.
  NatsTestClient publisher(server.Url());
  ASSERT_TRUE(PumpUntil(
      [&] {
        publisher.TryPublish(RouterSubject(0x6123), RouterMessage(0x6123, {0x02}), headers);
        return callback.DeliveryCount() >= 2;
      },
      kReconnectTimeout))
      << "deliveries did not resume after the server restarted";
  Delivery resumed = callback.Deliveries()[1];
  EXPECT_EQ(resumed.bytes, RouterMessage(0x6123, {0x02}));
  EXPECT_EQ(resumed.sender, 42u);

  // The router's client is connected again: its own publications go out.
  NatsSubscriptionPtr wire = publisher.SubscribeSync("corvale.router.6101");
  std::vector<std::uint8_t> message = RouterMessage(0x6101, {0x03});
  ASSERT_EQ(router->SubmitMessage(message.data(), 5, 0, 77), S_OK);
  NatsMsgPtr msg = NatsTestClient::Next(wire.get(), 10000);
  ASSERT_TRUE(msg);
  EXPECT_EQ(NatsTestClient::Payload(msg.get()), message);

  test_support::CErrorMonitorResponder responder(server.Url(), test_support::CErrorMonitorResponder::AddMember::kAnswer);
  EXPECT_EQ(monitor->AddMember(name.Get(), 0), S_OK);

  EXPECT_EQ(router->RemoveMember(&callback), S_OK);
  EXPECT_EQ(callback.References(), 1u);
}

}  // namespace
