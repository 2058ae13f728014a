// What the bus classes tell their watcher about their connection: a bus that comes after
// the first creation failed (and creations then succeed), each loss and reconnect, a move to
// another server of the list; every server named without its credentials.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/bus/bus_options.h"
#include "platform/bus/bus_wire.h"
#include "tests/integration/bus/bus_test_support.h"
#include "tests/support/nats_server_fixture.h"
#include "tests/support/nats_test_client.h"
#include "tests/support/scoped_bus_event_sink.h"

namespace {

using namespace bus_test;
using test_support::CScopedBusEventSink;
using test_support::NatsTestClient;

constexpr auto kReconnectTimeout = 30s;

// Records each event as one line of text ("joined nats://..."). Safe from any thread.
class CRecordingBusEvents final : public IBusEvents {
 public:
  void OnBusJoined(const char* server) override { Add(std::string("joined ") + server); }
  void OnBusLost(const char* server) override { Add(std::string("lost ") + server); }
  void OnBusReconnected(const char* server) override { Add(std::string("reconnected ") + server); }
  void OnBusMoved(const char* from, const char* to) override { Add(std::string("moved ") + from + " " + to); }

  std::vector<std::string> Events() const {
    std::lock_guard lock(m_lock);
    return m_events;
  }
  // True once count events have come; false at the deadline.
  bool WaitForCount(std::size_t count, std::chrono::milliseconds timeout = kReconnectTimeout) const {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, timeout, [&] { return m_events.size() >= count; });
  }

 private:
  void Add(std::string event) {
    {
      std::lock_guard lock(m_lock);
      m_events.push_back(std::move(event));
    }
    m_changed.notify_all();
  }

  mutable std::mutex m_lock;
  mutable std::condition_variable m_changed;
  std::vector<std::string> m_events;
};

// Restarts server; its connection is told lost and then reconnected, once each.
void RestartAndExpectLossAndReconnect(test_support::NatsServer& server, const CRecordingBusEvents& events) {
  server.Restart();
  ASSERT_TRUE(events.WaitForCount(2));
  const std::vector<std::string> expected = {"lost " + server.Url(), "reconnected " + server.Url()};
  EXPECT_EQ(events.Events(), expected);
}

std::string WithUser(const test_support::NatsServer& server) {
  return "nats://proxy:pa55@127.0.0.1:" + std::to_string(server.Port());
}

TEST(BusEventsTest, ALateBusIsJoinedAndCreationsThenSucceed) {
  test_support::NatsServer server;
  server.Stop();
  CRecordingBusEvents events;
  CScopedBusEventSink watcher(events);
  BusOptions options = TestBusOptions(WithUser(server));
  options.retryFirstConnect = true;
  ScopedBusClasses classes(options);

  // The first creation fails as it would without the retry, and so do later ones until the
  // bus is there, without holding up their callers.
  HRESULT hr = S_OK;
  EXPECT_FALSE(CreateErrorMonitor(&hr));
  EXPECT_EQ(hr, CO_E_SERVER_EXEC_FAILURE);
  EXPECT_FALSE(BusConnectErrorText().empty());
  EXPECT_FALSE(CreateRouter(&hr));
  EXPECT_EQ(hr, CO_E_SERVER_EXEC_FAILURE);
  EXPECT_TRUE(events.Events().empty());

  server.Restart();
  ASSERT_TRUE(events.WaitForCount(1));
  EXPECT_EQ(events.Events()[0], "joined " + server.Url());

  CComPtr<IMessageRouter> router = CreateRouter(&hr);
  ASSERT_EQ(hr, S_OK);
  // The connection learnt the server's limits when it came: a message goes out.
  NatsTestClient member(server.Url());
  const NatsSubscriptionPtr wire = member.SubscribeSync(RouterSubject(0x6101));
  const std::vector<std::uint8_t> message = RouterMessage(0x6101, {0x03});
  ASSERT_EQ(router->SubmitMessage(message.data(), 5, 0, 77), S_OK);
  const NatsMsgPtr received = NatsTestClient::Next(wire.get(), 10000);
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(NatsTestClient::Payload(received.get()), message);
}

TEST(BusEventsTest, LossAndReconnectOfAConnectionMadeAtOnceAreToldOnceEach) {
  test_support::NatsServer server;
  CRecordingBusEvents events;
  CScopedBusEventSink watcher(events);
  ScopedBusClasses classes(TestBusOptions(WithUser(server)));
  HRESULT hr = S_OK;
  CComPtr<IErrorMonitor> monitor = CreateErrorMonitor(&hr);
  ASSERT_EQ(hr, S_OK);

  RestartAndExpectLossAndReconnect(server, events);
}

TEST(BusEventsTest, AReconnectToTheNextServerOfTheListIsAMove) {
  test_support::NatsServer first;
  test_support::NatsServer second;
  CRecordingBusEvents events;
  CScopedBusEventSink watcher(events);
  ScopedBusClasses classes(TestBusOptions(WithUser(first) + "," + second.Url()));
  HRESULT hr = S_OK;
  CComPtr<IErrorMonitor> monitor = CreateErrorMonitor(&hr);
  ASSERT_EQ(hr, S_OK);

  first.Stop();
  ASSERT_TRUE(events.WaitForCount(2));
  const std::vector<std::string> expected = {"lost " + first.Url(), "moved " + first.Url() + " " + second.Url()};
  EXPECT_EQ(events.Events(), expected);
}

TEST(BusEventsTest, ClosingTheConnectionIsNoLoss) {
  test_support::NatsServer server;
  CRecordingBusEvents events;
  CScopedBusEventSink watcher(events);
  {
    ScopedBusClasses classes(TestBusOptions(server.Url()));
    HRESULT hr = S_OK;
    CComPtr<IErrorMonitor> monitor = CreateErrorMonitor(&hr);
    ASSERT_EQ(hr, S_OK);
  }
  // The client tells its connections' events in order on one thread, so a loss told for the
  // closing would come before those of a later connection.
  ScopedBusClasses classes(TestBusOptions(server.Url()));
  HRESULT hr = S_OK;
  CComPtr<IErrorMonitor> monitor = CreateErrorMonitor(&hr);
  ASSERT_EQ(hr, S_OK);
  RestartAndExpectLossAndReconnect(server, events);
}

struct RedactionCase {
  const char* url;
  const char* forLog;
};

const RedactionCase kRedactionCases[] = {
    {"nats://user:secret@10.1.4.1:4222", "nats://10.1.4.1:4222"},
    {"tls://token@bus.station:4443", "tls://bus.station:4443"},
    {"nats://user:p@ss@10.1.4.1:4222", "nats://10.1.4.1:4222"},
    {"user:secret@10.1.4.1:4222", "10.1.4.1:4222"},
    {"nats://10.1.4.1:4222", "nats://10.1.4.1:4222"},
    {"nats://10.1.4.1:4222/path@x", "nats://10.1.4.1:4222/path@x"},
    {"", ""},
};

TEST(BusEventsTest, ServersAreNamedWithoutCredentials) {
  for (const RedactionCase& c : kRedactionCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(WithoutCredentials(c.url), c.forLog);
  }
  EXPECT_EQ(ServerListForLog(" nats://a:b@h1:1 ,, tls://t@h2:2"), "nats://h1:1, tls://h2:2");
}

}  // namespace
