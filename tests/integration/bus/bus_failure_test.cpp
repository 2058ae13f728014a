// The failures a caller of the bus objects sees: no bus at creation, arguments that cannot
// be sent, a registration on a thread without an apartment. A refused call sends nothing.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/bus/bus_wire.h"
#include "platform/com/bstr.h"
#include "tests/integration/bus/bus_test_support.h"
#include "tests/integration/bus/router_suite.h"
#include "tests/support/nats_test_client.h"

namespace {

using namespace bus_test;
using test_support::NatsTestClient;

struct CreationCase {
  const char* name;
  CLSID clsid;
  DWORD context;
  IID iid;
};

const CreationCase kCreationCases[] = {
    {"MessageRouter", CLSID_MessageRouter, CLSCTX_LOCAL_SERVER, IID_IMessageRouter},
    {"ErrorMonitor", CLSID_ErrorMonitor, CLSCTX_ALL, IID_IErrorMonitor},
};

TEST(BusCreationTest, NoServerReachableFailsAndALaterCreationTriesAgain) {
  test_support::NatsServer server;
  server.Stop();
  ScopedBusClasses classes(TestBusOptions(server.Url()));

  for (const CreationCase& c : kCreationCases) {
    SCOPED_TRACE(c.name);
    void* object = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, c.context, c.iid, &object), CO_E_SERVER_EXEC_FAILURE);
    EXPECT_EQ(object, nullptr);
    EXPECT_FALSE(BusConnectErrorText().empty());
  }

  server.Restart();
  for (const CreationCase& c : kCreationCases) {
    SCOPED_TRACE(c.name);
    CComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, c.context, c.iid, object.ReceiveVoid()), S_OK);
    EXPECT_TRUE(object);
  }
}

TEST(BusCreationTest, NoServerInAListOfServersFails) {
  test_support::NatsServer first;
  test_support::NatsServer second;
  std::string urls = first.Url() + ", " + second.Url();
  first.Stop();
  second.Stop();
  ScopedBusClasses classes(TestBusOptions(urls));
  HRESULT hr = S_OK;
  CComPtr<IMessageRouter> router = CreateRouter(&hr);
  EXPECT_EQ(hr, CO_E_SERVER_EXEC_FAILURE);
  EXPECT_FALSE(router);

  // The second server of the list is enough.
  second.Restart();
  router = CreateRouter(&hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_TRUE(router);
}

TEST(BusCreationTest, UnregisteredClassesAreNotFound) {
  test_support::NatsServer server;
  { ScopedBusClasses classes(TestBusOptions(server.Url())); }
  for (const CreationCase& c : kCreationCases) {
    SCOPED_TRACE(c.name);
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, c.context, c.iid, &object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
  }
}

class BusArgumentTest : public RouterSuite {
 protected:
  void SetUp() override {
    RouterSuite::SetUp();
    if (HasFatalFailure()) return;
    HRESULT hr = E_FAIL;
    m_monitor = CreateErrorMonitor(&hr);
    ASSERT_EQ(hr, S_OK);
  }
  void TearDown() override {
    m_monitor.Release();
    RouterSuite::TearDown();
  }

  // Callbacks live as long as the fixture: the router may still hold them until TearDown.
  CRecordingCallback& NewCallback() { return m_callbacks.emplace_back(); }

  std::deque<CRecordingCallback> m_callbacks;
  CComPtr<IErrorMonitor> m_monitor;
};

// One more byte than a default server takes in one message.
constexpr std::int32_t kAboveMaxPayload = 1024 * 1024 + 1;

struct RouterArgumentCase {
  const char* name;
  std::function<HRESULT(IMessageRouter*, const std::uint8_t* message, IMessageRouterCallback* callback)> call;
};

const RouterArgumentCase kRouterArgumentCases[] = {
    {"SubmitNullMessage", [](IMessageRouter* r, const std::uint8_t*, IMessageRouterCallback*) {
       return r->SubmitMessage(nullptr, 8, 0, 42);
     }},
    {"SubmitShorterThanAHeader", [](IMessageRouter* r, const std::uint8_t* m, IMessageRouterCallback*) {
       return r->SubmitMessage(m, 3, 0, 42);
     }},
    {"SubmitZeroLength", [](IMessageRouter* r, const std::uint8_t* m, IMessageRouterCallback*) {
       return r->SubmitMessage(m, 0, 0, 42);
     }},
    {"SubmitNegativeLength", [](IMessageRouter* r, const std::uint8_t* m, IMessageRouterCallback*) {
       return r->SubmitMessage(m, -8, 0, 42);
     }},
    {"SubmitAboveTheServersMaximum", [](IMessageRouter* r, const std::uint8_t* m, IMessageRouterCallback*) {
       return r->SubmitMessage(m, kAboveMaxPayload, 0, 42);
     }},
    {"AnnounceNullMessage", [](IMessageRouter* r, const std::uint8_t*, IMessageRouterCallback*) {
       return r->AnnounceMessage(nullptr, 8, 0, 42);
     }},
    {"AnnounceShorterThanAHeader", [](IMessageRouter* r, const std::uint8_t* m, IMessageRouterCallback*) {
       return r->AnnounceMessage(m, 2, 0, 42);
     }},
    {"AnnounceNegativeLength", [](IMessageRouter* r, const std::uint8_t* m, IMessageRouterCallback*) {
       return r->AnnounceMessage(m, -1, 0, 42);
     }},
    {"AnnounceAboveTheServersMaximum", [](IMessageRouter* r, const std::uint8_t* m, IMessageRouterCallback*) {
       return r->AnnounceMessage(m, kAboveMaxPayload, 0, 42);
     }},
    {"RegisterNullIds", [](IMessageRouter* r, const std::uint8_t*, IMessageRouterCallback* c) {
       return r->RegisterForMessages(nullptr, 1, c, 42);
     }},
    {"RegisterNegativeCount", [](IMessageRouter* r, const std::uint8_t*, IMessageRouterCallback* c) {
       const std::uint16_t ids[] = {0x6123};
       return r->RegisterForMessages(ids, -1, c, 42);
     }},
    {"RegisterNullCallback", [](IMessageRouter* r, const std::uint8_t*, IMessageRouterCallback*) {
       const std::uint16_t ids[] = {0x6123};
       return r->RegisterForMessages(ids, 1, nullptr, 42);
     }},
    {"RemoveNullCallback", [](IMessageRouter* r, const std::uint8_t*, IMessageRouterCallback*) {
       return r->RemoveMember(nullptr);
     }},
};

TEST_F(BusArgumentTest, RouterRefusesArgumentsThatCannotBeSent) {
  NatsSubscriptionPtr wire = m_client->SubscribeSync("corvale.router.>");
  // Room for the largest length above: a refused call must not read it.
  std::vector<std::uint8_t> message(kAboveMaxPayload, 0x00);
  message[0] = 0x23;
  message[1] = 0x61;
  message[2] = 0x08;
  for (const RouterArgumentCase& c : kRouterArgumentCases) {
    SCOPED_TRACE(c.name);
    CRecordingCallback& callback = NewCallback();
    EXPECT_EQ(c.call(m_router.Get(), message.data(), &callback), E_INVALIDARG);
    EXPECT_EQ(callback.References(), 1u);
  }

  // Nothing went out: the first message on the wire is this one.
  std::vector<std::uint8_t> last = RouterMessage(0x6101);
  ASSERT_EQ(m_router->SubmitMessage(last.data(), 4, 0, 42), S_OK);
  NatsMsgPtr msg = NatsTestClient::Next(wire.get());
  ASSERT_TRUE(msg);
  EXPECT_EQ(NatsTestClient::Payload(msg.get()), last);
}

TEST_F(BusArgumentTest, RegistrationNeedsAnApartment) {
  CRecordingCallback& callback = NewCallback();
  HRESULT hr = S_OK;
  std::thread([&] {
    const std::uint16_t ids[] = {0x6123};
    hr = m_router->RegisterForMessages(ids, 1, &callback, 42);
  }).join();
  EXPECT_EQ(hr, CO_E_NOTINITIALIZED);
  EXPECT_EQ(callback.References(), 1u);
  EXPECT_EQ(m_router->RemoveMember(&callback), CONNECT_E_NOCONNECTION);
}

struct MonitorArgumentCase {
  const char* name;
  std::function<HRESULT(IErrorMonitor*)> call;
};

const CComBSTR kMember = CComBSTR::FromNarrow("TaveloProxy");
const CComBSTR kMemberWithLf = CComBSTR::FromNarrow("Tavelo\nCorvale-Member: Forged");
const CComBSTR kMemberWithCr = CComBSTR::FromNarrow("Tavelo\rProxy");
const std::vector<char> kLongText(kAboveMaxPayload + 1, 'x');

const MonitorArgumentCase kMonitorArgumentCases[] = {
    {"AddMemberNullName", [](IErrorMonitor* m) { return m->AddMember(nullptr, 0); }},
    {"ReportTextNullName", [](IErrorMonitor* m) { return m->ReportText(nullptr, 6, "hello"); }},
    {"ReportTextNullText", [](IErrorMonitor* m) { return m->ReportText(kMember.Get(), 6, nullptr); }},
    {"ReportTextZeroCount", [](IErrorMonitor* m) { return m->ReportText(kMember.Get(), 0, "hello"); }},
    {"ReportTextNegativeCount", [](IErrorMonitor* m) { return m->ReportText(kMember.Get(), -6, "hello"); }},
    {"ReportTextAboveTheServersMaximum",
     [](IErrorMonitor* m) { return m->ReportText(kMember.Get(), kAboveMaxPayload, kLongText.data()); }},
    {"ReportTextNameWithLf", [](IErrorMonitor* m) { return m->ReportText(kMemberWithLf.Get(), 6, "hello"); }},
    {"ReportTextNameWithCr", [](IErrorMonitor* m) { return m->ReportText(kMemberWithCr.Get(), 6, "hello"); }},
    {"ReportErrorTextNullName", [](IErrorMonitor* m) { return m->ReportErrorText(nullptr, 6, "hello"); }},
    {"ReportErrorTextNullText", [](IErrorMonitor* m) { return m->ReportErrorText(kMember.Get(), 6, nullptr); }},
    {"ReportErrorTextZeroCount", [](IErrorMonitor* m) { return m->ReportErrorText(kMember.Get(), 0, "hello"); }},
    {"ReportErrorTextNameWithLf",
     [](IErrorMonitor* m) { return m->ReportErrorText(kMemberWithLf.Get(), 6, "hello"); }},
};

TEST_F(BusArgumentTest, ErrorMonitorRefusesArgumentsThatCannotBeSent) {
  NatsSubscriptionPtr wire = m_client->SubscribeSync(kErrorMonitorWildcardSubject);
  for (const MonitorArgumentCase& c : kMonitorArgumentCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(m_monitor.Get()), E_INVALIDARG);
  }

  ASSERT_EQ(m_monitor->ReportText(kMember.Get(), 5, "last"), S_OK);
  NatsMsgPtr msg = NatsTestClient::Next(wire.get());
  ASSERT_TRUE(msg);
  EXPECT_STREQ(natsMsg_GetSubject(msg.get()), kReportTextSubject);
  EXPECT_EQ(NatsTestClient::Payload(msg.get()), (std::vector<std::uint8_t>{'l', 'a', 's', 't', 0}));
}

}  // namespace
