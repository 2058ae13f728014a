// The proxy's service on the bus: the discovery requests in all their forms, the status
// endpoints (the shared one that every instance answers, and each instance's own), and a bus
// that comes only after the start; against a real nats-server child.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/bus/service_responder.h"
#include "tests/support/nats_server_fixture.h"
#include "tests/support/nats_test_client.h"

namespace {

using test_support::NatsTestClient;

// The discovery cases and the reply checks spell these values out again, and RepliesTo puts the
// name into its marker PING, so a change here has to be made there too. The id is a parameter so
// that StartInstance can put two distinguishable responders on one bus.
ServiceIdentity TestIdentity(const char* id = "TESTINSTANCE0123456789") {
  ServiceIdentity identity;
  identity.name = "TaveloProxy";
  identity.id = id;
  identity.version = "1.0.0+1";
  identity.description = "test service";
  identity.metadata = {{"program_version", "1.0.0.1"}};
  return identity;
}

// The expected INFO and STATS replies, and the table of own subjects in the two-instance test,
// repeat this subject as literal text, so they must change with it.
constexpr const char* kEndpointSubject = "corvale.taveloproxy.status";

// The shared endpoint and the instance's own, as the proxy has them.
std::vector<CServiceResponder::Endpoint> TestEndpoints(const std::string& own) {
  // The instance's own subject is the shared one plus one more token: with own "1001" it is
  // corvale.taveloproxy.status.1001.
  return {{"status", kEndpointSubject, ""}, {"status_pid", std::string(kEndpointSubject) + "." + own, ""}};
}

class ServiceResponderTest : public test_support::NatsServerSuite {
 protected:
  // The ASSERT leaves only this helper on a failure, not the calling test, which then runs on
  // without a responder.
  void StartResponder() {
    BusOptions options;
    options.url = Server().Url();
    std::string error;
    ASSERT_EQ(CServiceResponder::Start(options, TestIdentity(), TestEndpoints("1001"),
                                       [this] {
                                         // Counted so that a test can show when the callback stops
                                         // being called. The counter is atomic, so the test can
                                         // read it whatever thread the callback runs on.
                                         ++m_dataCalls;
                                         return std::string(R"({"answer":42})");
                                       },
                                       &m_responder, &error),
              S_OK)
        << error;
  }

  // Another instance, whose data is {"answer":"<answer>"}.
  std::unique_ptr<CServiceResponder> StartInstance(const char* id, const std::string& own, const std::string& answer) {
    BusOptions options;
    options.url = Server().Url();
    std::string error;
    std::unique_ptr<CServiceResponder> responder;
    // EXPECT, not ASSERT, because an ASSERT's bare return does not compile in a function that
    // returns a value; the caller has to check the pointer instead. The callback captures answer
    // by copy, since it outlives the reference parameter.
    EXPECT_EQ(CServiceResponder::Start(options, TestIdentity(id), TestEndpoints(own),
                                       [answer] { return R"({"answer":")" + answer + R"("})"; }, &responder, &error),
              S_OK)
        << error;
    return responder;
  }

  // The replies to one request on subject, up to the reply to a PING sent after it on the
  // same subscription: the responder answers its discovery requests in order, so anything it
  // meant to say to the first has arrived by then. Returns the replies before the PING's.
  std::vector<std::string> RepliesTo(NatsTestClient& client, const std::string& subject) {
    // Each call gets its own inbox, _INBOX.test.1 and then _INBOX.test.2, so a late reply to an
    // earlier request cannot be counted here. The prefix, the longest int and the terminator need
    // 24 bytes at most, well inside the buffer.
    char inbox[64];
    std::snprintf(inbox, sizeof inbox, "_INBOX.test.%d", ++m_inboxes);
    // Subscribed before the request goes out on the same connection; the other way round, a quick
    // reply could find no subscriber and be lost.
    auto subscription = client.SubscribeSync(inbox);
    natsConnection_PublishRequest(client.Get(), subject.c_str(), inbox, nullptr, 0);
    const std::string marker = std::string(inbox) + ".marker";
    auto markerSubscription = client.SubscribeSync(marker);
    // The marker has an inbox of its own, so its answer never mixes with the replies under test.
    // It needs a running responder with the test identity's name; without one the wait below
    // fails.
    natsConnection_PublishRequest(client.Get(), "$SRV.PING.TaveloProxy", marker.c_str(), nullptr, 0);
    natsConnection_Flush(client.Get());
    EXPECT_NE(NatsTestClient::Next(markerSubscription.get(), 10000), nullptr) << "no PING answer";
    std::vector<std::string> replies;
    // A timeout of 0 takes only what is already queued. That is enough once the marker's answer is
    // in, and it lets the cases that expect no reply finish without waiting out a timeout.
    while (auto message = NatsTestClient::Next(subscription.get(), 0)) {
      replies.emplace_back(natsMsg_GetData(message.get()), natsMsg_GetDataLength(message.get()));
    }
    return replies;
  }

  // Declared before m_responder, so it is destroyed after it: the callback increments this counter
  // for as long as the responder may call it.
  std::atomic<int> m_dataCalls{0};
  int m_inboxes = 0;
  std::unique_ptr<CServiceResponder> m_responder;
};

struct DiscoveryCase {
  const char* name;
  std::string subject;
  const char* type;  // null: no reply
};

// Each known verb comes in three forms: to everyone, by name, and by name and id. The cases with a
// null type pin the limits: the name is matched with its case, a foreign id gets silence, and so
// does a token after the id.
const DiscoveryCase kDiscoveryCases[] = {
    {"Ping", "$SRV.PING", "io.nats.micro.v1.ping_response"},
    {"PingByName", "$SRV.PING.TaveloProxy", "io.nats.micro.v1.ping_response"},
    {"PingById", "$SRV.PING.TaveloProxy.TESTINSTANCE0123456789", "io.nats.micro.v1.ping_response"},
    {"Info", "$SRV.INFO", "io.nats.micro.v1.info_response"},
    {"InfoByName", "$SRV.INFO.TaveloProxy", "io.nats.micro.v1.info_response"},
    {"InfoById", "$SRV.INFO.TaveloProxy.TESTINSTANCE0123456789", "io.nats.micro.v1.info_response"},
    {"Stats", "$SRV.STATS", "io.nats.micro.v1.stats_response"},
    {"StatsByName", "$SRV.STATS.TaveloProxy", "io.nats.micro.v1.stats_response"},
    {"StatsById", "$SRV.STATS.TaveloProxy.TESTINSTANCE0123456789", "io.nats.micro.v1.stats_response"},
    {"OtherService", "$SRV.PING.OtherService", nullptr},
    {"NameCaseDiffers", "$SRV.PING.taveloproxy", nullptr},
    {"OtherInstance", "$SRV.PING.TaveloProxy.SOMEONEELSE", nullptr},
    {"TooLong", "$SRV.PING.TaveloProxy.TESTINSTANCE0123456789.x", nullptr},
    {"UnknownVerb", "$SRV.HELLO", nullptr},
};

// ServiceResponderTest is already a test fixture, so only the parameter interface is added;
// TestWithParam would bring in a second ::testing::Test base.
class ServiceDiscoveryTest : public ServiceResponderTest, public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(ServiceDiscoveryTest, AnswersItsOwnRequestsOnly) {
  StartResponder();
  NatsTestClient client(Server().Url());
  const auto replies = RepliesTo(client, GetParam().subject);
  if (GetParam().type == nullptr) {
    // The streamed message is evaluated only when the expectation fails, that is when there is a
    // reply, so front() is not called on an empty vector.
    EXPECT_TRUE(replies.empty()) << replies.front();
    return;
  }
  // Exactly one: a request that matches several forms of subscription must not be answered twice.
  // The ASSERT also guards the front() below.
  ASSERT_EQ(replies.size(), 1u);
  const std::string& reply = replies.front();
  // The checks look for fragments of the raw text, so they pin the spelling without spaces but
  // leave room for fields that vary between runs.
  EXPECT_NE(reply.find(std::string("\"type\":\"") + GetParam().type + "\""), std::string::npos) << reply;
  EXPECT_NE(reply.find(R"("name":"TaveloProxy")"), std::string::npos) << reply;
  EXPECT_NE(reply.find(R"("id":"TESTINSTANCE0123456789")"), std::string::npos) << reply;
  EXPECT_NE(reply.find(R"("version":"1.0.0+1")"), std::string::npos) << reply;
  EXPECT_NE(reply.find(R"("metadata":{"program_version":"1.0.0.1"})"), std::string::npos) << reply;
  const std::string type = GetParam().type;
  if (type.find("info") != std::string::npos) {
    // No queue group: every instance answers the shared subject.
    EXPECT_NE(reply.find(R"("endpoints":[{"name":"status","subject":"corvale.taveloproxy.status","metadata":null},)"
                         R"({"name":"status_pid","subject":"corvale.taveloproxy.status.1001","metadata":null}])"),
              std::string::npos)
        << reply;
  }
  if (type.find("stats") != std::string::npos) {
    // Still 0, because the test has sent only discovery requests, and those do not count as
    // requests to an endpoint.
    EXPECT_NE(reply.find(R"("name":"status","subject":"corvale.taveloproxy.status","num_requests":0,)"),
              std::string::npos)
        << reply;
    EXPECT_NE(reply.find(R"("name":"status_pid","subject":"corvale.taveloproxy.status.1001","num_requests":0,)"),
              std::string::npos)
        << reply;
    EXPECT_NE(reply.find(R"("data":{"answer":42})"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("queue_group"), std::string::npos) << reply;
    // Only the presence of a start time is checked, as its value differs from run to run.
    EXPECT_NE(reply.find(R"("started":")"), std::string::npos) << reply;
  }
}

// The case name becomes the end of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Subjects, ServiceDiscoveryTest, ::testing::ValuesIn(kDiscoveryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServiceResponderTest, EndpointAnswersWithTheOwnersDataAndIsCounted) {
  StartResponder();
  NatsTestClient client(Server().Url());
  for (int i = 0; i < 3; ++i) {
    natsMsg* raw = nullptr;
    ASSERT_EQ(natsConnection_RequestString(&raw, client.Get(), kEndpointSubject, "", 5000), NATS_OK);
    // Takes ownership of the message; raw stays usable for the check below while reply lives.
    NatsMsgPtr reply(raw);
    EXPECT_EQ(std::string(natsMsg_GetData(raw), natsMsg_GetDataLength(raw)), R"({"answer":42})");
  }
  // The three requests above must show as 3; the STATS request itself and RepliesTo's marker PING
  // must not add to it.
  const auto stats = RepliesTo(client, "$SRV.STATS.TaveloProxy");
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_NE(stats.front().find(R"("num_requests":3)"), std::string::npos) << stats.front();
}

// The replies to one request on subject until every one of expected has come (or the deadline).
std::vector<std::string> GatherReplies(NatsTestClient& client, const std::string& subject, std::size_t expected) {
  auto subscription = client.SubscribeSync("_INBOX.test.gather");
  natsConnection_PublishRequest(client.Get(), subject.c_str(), "_INBOX.test.gather", nullptr, 0);
  natsConnection_Flush(client.Get());
  std::vector<std::string> replies;
  while (replies.size() < expected) {
    auto message = NatsTestClient::Next(subscription.get(), 10000);
    if (!message) break;
    replies.emplace_back(natsMsg_GetData(message.get()), natsMsg_GetDataLength(message.get()));
  }
  return replies;
}

// Two stations on one bus: both answer the shared subject, each its own; once one has gone,
// nobody serves its own subject any more while the other still answers the shared one.
TEST_F(ServiceResponderTest, EveryInstanceAnswersTheSharedSubjectAndOnlyItselfItsOwn) {
  auto first = StartInstance("INSTANCEA0123456789012", "1001", "A");
  auto second = StartInstance("INSTANCEB0123456789012", "1002", "B");
  // StartInstance reports a failure without ending the test, so null pointers are caught here.
  ASSERT_TRUE(first && second);
  NatsTestClient client(Server().Url());
  auto shared = GatherReplies(client, kEndpointSubject, 2);
  // Either instance may answer first; sorting makes the comparison independent of that.
  std::sort(shared.begin(), shared.end());
  EXPECT_EQ(shared, (std::vector<std::string>{R"({"answer":"A"})", R"({"answer":"B"})"}));

  const struct {
    const char* subject;
    const char* answer;
  } own[] = {{"corvale.taveloproxy.status.1001", R"({"answer":"A"})"},
             {"corvale.taveloproxy.status.1002", R"({"answer":"B"})"}};
  for (const auto& c : own) {
    natsMsg* raw = nullptr;
    ASSERT_EQ(natsConnection_RequestString(&raw, client.Get(), c.subject, "", 5000), NATS_OK) << c.subject;
    NatsMsgPtr reply(raw);
    EXPECT_EQ(std::string(natsMsg_GetData(raw), natsMsg_GetDataLength(raw)), c.answer) << c.subject;
  }

  first.reset();
  // The server says at once when nobody serves a subject; the first instance's going reaches
  // it on that instance's own connection, so it is asked until it says so.
  natsStatus status = NATS_OK;
  // The deadline is tested only between requests, so a last one started just before it can add its
  // own 5 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (status != NATS_NO_RESPONDERS && std::chrono::steady_clock::now() < deadline) {
    natsMsg* raw = nullptr;
    status = natsConnection_RequestString(&raw, client.Get(), "corvale.taveloproxy.status.1001", "", 5000);
    // Until the server has noticed the departure, a reply is tolerated as long as it is not B's,
    // which would mean that B serves a subject not its own.
    if (raw != nullptr) {
      EXPECT_NE(std::string(natsMsg_GetData(raw)), R"({"answer":"B"})") << "B answered A's subject";
    }
    natsMsg_Destroy(raw);
  }
  // Tells the two ways out of the loop apart: at the deadline the status is still something else.
  EXPECT_EQ(status, NATS_NO_RESPONDERS);
  EXPECT_EQ(GatherReplies(client, kEndpointSubject, 1), std::vector<std::string>{R"({"answer":"B"})"});
}

TEST_F(ServiceResponderTest, BusThatComesLateIsJoined) {
  // The server is down before the responder starts, and StartResponder still demands S_OK: a
  // missing bus must not make the start fail.
  Server().Stop();
  StartResponder();
  Server().Restart();
  NatsTestClient client(Server().Url());
  // The responder joins on its own reconnect schedule; asked until it answers (the server
  // says at once when nobody serves the subject yet).
  bool answered = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!answered && std::chrono::steady_clock::now() < deadline) {
    natsMsg* raw = nullptr;
    answered = natsConnection_RequestString(&raw, client.Get(), "$SRV.PING.TaveloProxy", "", 500) == NATS_OK;
    natsMsg_Destroy(raw);
    // A refusal comes back at once, so without this pause the loop would spin; with it there are
    // at most about 400 tries in the 20 seconds.
    if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(answered);
}

TEST_F(ServiceResponderTest, NoDataCallAfterTheResponderIsGone) {
  StartResponder();
  NatsTestClient client(Server().Url());
  // Shows that the responder was up and answering first; otherwise the silence checked below would
  // prove nothing.
  ASSERT_EQ(RepliesTo(client, "$SRV.STATS").size(), 1u);
  m_responder.reset();
  // Read after the reset, so a call made while the responder was shutting down is not held against
  // it.
  const int calls = m_dataCalls.load();
  natsMsg* raw = nullptr;
  // Any failure will do, whether a refusal or a timeout.
  EXPECT_NE(natsConnection_RequestString(&raw, client.Get(), kEndpointSubject, "", 300), NATS_OK);
  natsMsg_Destroy(raw);
  EXPECT_EQ(m_dataCalls.load(), calls);
}

struct QuoteCase {
  const char* name;
  std::string text;
  std::string json;
};

const QuoteCase kQuoteCases[] = {
    {"Plain", "Connected to Tavelo", R"("Connected to Tavelo")"},
    {"QuoteAndBackslash", R"(a"b\c)", R"("a\"b\\c")"},
    {"LineEnds", "x\r\ny", R"("x\u000D\u000Ay")"},
    {"Utf8Kept", "Gr\xC3\xBC\xC3\x9F" "e", "\"Gr\xC3\xBC\xC3\x9F" "e\""},
};

class JsonQuotedTest : public ::testing::TestWithParam<QuoteCase> {};
TEST_P(JsonQuotedTest, QuotesAsJson) { EXPECT_EQ(JsonQuoted(GetParam().text), GetParam().json); }
INSTANTIATE_TEST_SUITE_P(Texts, JsonQuotedTest, ::testing::ValuesIn(kQuoteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProxyStatusJsonTest, WritesEveryCounterAndTheLinkState) {
  // The counters all get different values, so two fields swapped in the writer would show up in
  // the comparison.
  ProxyStatusSnapshot s;
  s.startedUnixMs = 1798093200123;  // 2026-12-24T06:20:00.123Z
  s.routerToTaveloMessages = 1;
  s.routerToTaveloBytes = 2;
  s.taveloToRouterMessages = 3;
  s.taveloToRouterBytes = 4;
  s.droppedRouterBacklog = 5;
  s.droppedTaveloSend = 6;
  s.droppedRouterSubmit = 7;
  s.droppedReports = 10;
  s.reportsWithoutMember = 13;
  s.droppedTaveloUnreachable = 11;
  s.taveloUnacknowledgedBytes = 16700000;
  s.linkState = TaveloLinkState::kLost;
  s.linkSinceUnixMs = 1798093201000;
  // Written twice in the reply: as reconnects inside tavelo_link and as tavelo_reconnects at the
  // top level.
  s.taveloReconnects = 12;
  s.heartbeatsSent = 8;
  s.busReconnects = 9;
  s.lastErrorLine = "Failed to send \"x\"";
  s.lastErrorUnixMs = 1798093202000;
  // Filled by position: 4242 comes out as process_id and 31337 as pid, so the order of the
  // struct's members matters here.
  s.station = {4242, 31337, "station-4", "/var/lib/corvale", "192.168.1.4"};
  // The whole text is compared, which pins the order of the keys and the milliseconds:
  // 1798093201000 is 877 ms after the start and must end in 01.000Z, zeros included.
  EXPECT_EQ(ProxyStatusJson(s),
            R"({"started":"2026-12-24T06:20:00.123Z","router_to_tavelo":{"messages":1,"bytes":2},)"
            R"("tavelo_to_router":{"messages":3,"bytes":4},)"
            R"("dropped":{"router_backlog":5,"tavelo_send":6,"router_submit":7,"reports":10,"reports_without_member":13,)"
            R"("tavelo_unreachable":11,"tavelo_unacknowledged_bytes":16700000},)"
            R"("tavelo_link":{"state":"lost","since":"2026-12-24T06:20:01.000Z","reconnects":12},"heartbeats_sent":8,)"
            R"("bus_reconnects":9,"tavelo_reconnects":12,)"
            R"("last_error":{"line":"Failed to send \"x\"","time":"2026-12-24T06:20:02.000Z"},)"
            R"("station":{"process_id":4242,"pid":31337,"host":"station-4","corvale_root":"/var/lib/corvale",)"
            R"("address":"192.168.1.4"}})");
  // A snapshot with nothing set must give null for the last error, the link's since and the
  // address, not an empty text or a date in 1970.
  const std::string empty = ProxyStatusJson(ProxyStatusSnapshot{});
  EXPECT_NE(empty.find(R"("last_error":null)"), std::string::npos);
  EXPECT_NE(empty.find(R"("tavelo_link":{"state":"not connected","since":null,"reconnects":0})"), std::string::npos)
      << empty;
  EXPECT_NE(empty.find(R"("address":null)"), std::string::npos) << empty;
}

// The last Error line carries text that came from outside the program: whatever its bytes,
// the reply stays JSON that a strict reader takes, and gives the text back.
TEST(ProxyStatusJsonTest, ALastErrorLineOfAnyBytesLeavesTheReplyValidJson) {
  const struct {
    const char* name;
    std::string line;
    std::string readBack;
  } cases[] = {
      {"ControlBytes", "a\tb\r\n\x01\x7F", "a\tb\r\n\x01\x7F"},
      {"QuoteAndBackslash", R"(a"b\c)", R"(a"b\c)"},
      {"Utf8", "Gr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xBC\xC3\x9F" "e"},
      // A byte that is no UTF-8 becomes U+FFFD, as a strict reader would have it.
      {"NoUtf8", "bad \xFF byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyStatusSnapshot s;
    s.lastErrorLine = c.line;
    s.lastErrorUnixMs = 1798093202000;
    // With exceptions turned off, the parser returns a discarded value for bad input, so the check
    // below can print the offending reply.
    const nlohmann::json reply = nlohmann::json::parse(ProxyStatusJson(s), nullptr, false);
    ASSERT_FALSE(reply.is_discarded()) << ProxyStatusJson(s);
    // Compares the decoded text, so any valid escaping passes as long as it reads back as
    // expected.
    EXPECT_EQ(reply["last_error"]["line"], c.readBack);
  }
}

}  // namespace
