// The Error Monitor object on the bus: AddMember as a request that a monitor must answer,
// RemoveMember, ReportText and ReportErrorText as publications with the member's name.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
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

// Turns text into its bare bytes with no terminator, the form in which a member name travels as a
// payload; WithNul is the counterpart for reports.
std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Holds what each Error Monitor test needs: the bus classes registered against the suite's server,
// one monitor object created through them, and a separate test client that sees what really goes
// over the wire.
class ErrorMonitorTest : public test_support::NatsServerSuite {
 protected:
  void SetUp() override {
    NatsServerSuite::SetUp();
    // Registration has to come before CreateErrorMonitor, which reaches the object through
    // CoCreateInstance and its class ID.
    m_classes = std::make_unique<ScopedBusClasses>(TestBusOptions(Server().Url()));
    // Starts as a failure so that the assertion below passes only if CreateErrorMonitor has stored
    // a success.
    HRESULT hr = E_FAIL;
    m_monitor = CreateErrorMonitor(&hr);
    ASSERT_EQ(hr, S_OK);
    m_tap = std::make_unique<NatsTestClient>(Server().Url());
  }
  void TearDown() override {
    // The monitor is released while its class is still registered, the reverse of the order in
    // SetUp. The bus connection goes with the last object, so a reference kept here would hold it
    // open.
    m_monitor.Release();
    m_classes.reset();
  }

  std::unique_ptr<ScopedBusClasses> m_classes;
  CComPtr<IErrorMonitor> m_monitor;
  std::unique_ptr<NatsTestClient> m_tap;
};

// With nobody subscribed to the request, AddMember reports a server that could not be started. The
// tests below keep this apart from a refusal (E_FAIL) and from silence (RPC_E_TIMEOUT).
TEST_F(ErrorMonitorTest, AddMemberWithNoMonitorOnTheBusFails) {
  const CComBSTR name = CComBSTR::FromNarrow("TaveloProxy");
  EXPECT_EQ(m_monitor->AddMember(name.Get(), 0), CO_E_SERVER_EXEC_FAILURE);
}

struct AddMemberCase {
  const char* name;
  std::string member;  // as the program holds it (UTF-8 or Latin-1 bytes)
  std::int32_t memberId;
  std::string payload;  // UTF-8, no NUL
  const char* memberIdText;
};

// The smallest ID is written as a subtraction because 2147483648 alone does not fit a 32-bit int.
// In the last two rows the byte E4 on its own is taken as Latin-1 and becomes C3 A4, while a name
// that already holds C3 A4 goes out unchanged, not encoded twice.
const AddMemberCase kAddMemberCases[] = {
    {"AsTheProxyAddsItself", "TaveloProxy", 0, "TaveloProxy", "0"},
    {"NegativeId", "TaveloProxy", -7, "TaveloProxy", "-7"},
    {"LargestId", "TaveloProxy", 2147483647, "TaveloProxy", "2147483647"},
    {"SmallestId", "TaveloProxy", -2147483647 - 1, "TaveloProxy", "-2147483648"},
    {"Utf8Name", "T\xC3\xA4velo", 3, "T\xC3\xA4velo", "3"},
    {"Latin1NameBecomesUtf8", "T\xE4velo", 3, "T\xC3\xA4velo", "3"},
};

TEST_F(ErrorMonitorTest, AddMemberAnsweredByAMonitorSucceeds) {
  test_support::CErrorMonitorResponder responder(Server().Url(), test_support::CErrorMonitorResponder::AddMember::kAnswer);
  // Messages() returns everything received so far, so the request of the current case is the last
  // one, at this index.
  std::size_t index = 0;
  for (const AddMemberCase& c : kAddMemberCases) {
    SCOPED_TRACE(c.name);
    const CComBSTR name = CComBSTR::FromNarrow(c.member.c_str());
    EXPECT_EQ(m_monitor->AddMember(name.Get(), c.memberId), S_OK);
    const std::vector<test_support::MonitorMessage> requests = responder.Messages(kAddMemberSubject);
    // Checks that each call makes exactly one request, and guards the indexing below: the first
    // case needs a size of 1, the sixth a size of 6.
    ASSERT_EQ(requests.size(), index + 1);
    EXPECT_EQ(std::string(requests[index].payload.begin(), requests[index].payload.end()), c.payload);
    EXPECT_EQ(requests[index].memberId, c.memberIdText);
    ++index;
  }
}

// An answer that says no must not look like a missing monitor: the request is delivered and
// answered, and the call still fails.
TEST_F(ErrorMonitorTest, AddMemberRefusedByTheMonitorFails) {
  test_support::CErrorMonitorResponder responder(Server().Url(), test_support::CErrorMonitorResponder::AddMember::kRefuse);
  const CComBSTR name = CComBSTR::FromNarrow("TaveloProxy");
  EXPECT_EQ(m_monitor->AddMember(name.Get(), 0), E_FAIL);
}

TEST_F(ErrorMonitorTest, AddMemberThatNobodyAnswersTimesOut) {
  test_support::CErrorMonitorResponder responder(Server().Url(), test_support::CErrorMonitorResponder::AddMember::kSilent);
  const CComBSTR name = CComBSTR::FromNarrow("TaveloProxy");
  EXPECT_EQ(m_monitor->AddMember(name.Get(), 0), RPC_E_TIMEOUT);
  // The request did arrive, so the timeout comes from the missing answer; a count of one also
  // shows that the call does not ask again.
  EXPECT_EQ(responder.Messages(kAddMemberSubject).size(), 1u);
}

// Selects ReportText or ReportErrorText. The payload does not carry the kind, so a receiver tells
// the two apart by the subject.
enum class Kind { kText, kError };

struct ReportCase {
  const char* name;
  Kind kind;
  std::string member;
  std::string text;
  // Passed to the call as it stands and counts the terminator when that is to be sent: "hello"
  // with 6 sends six bytes, "abcdef" with 3 sends just a, b and c.
  std::int32_t byteCount;
  const char* subject;
  std::vector<std::uint8_t> payload;
  std::string memberHeader;
};

// Expected payload of a report whose count covers the terminator: the text's bytes and one zero
// byte.
std::vector<std::uint8_t> WithNul(const std::string& text) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

// With its terminator this makes the 500 bytes given as the count in the LongestReport row. It
// stands above the tables because they copy it while they are being initialised.
const std::string kLongestReport(499, 'r');
// A named string because the ShorterCount row builds its payload from a begin and end pair, and
// both must come from the same object.
const std::string kAlikeText = "Received 6 bytes from Tavelo";

// Each count is the text length plus one, except in OnlyTheCountGiven, where it cuts the text
// short and no zero byte follows. EmptyText has a count of 1, so its payload is the terminator
// alone.
const ReportCase kReportCases[] = {
    {"Text", Kind::kText, "TaveloProxy", "Message Handler Received - C_MSG_ID_SCENARIO_RUN_STATE_UPDATE - 6123", 69,
     kReportTextSubject, WithNul("Message Handler Received - C_MSG_ID_SCENARIO_RUN_STATE_UPDATE - 6123"),
     "TaveloProxy"},
    {"ErrorText", Kind::kError, "TaveloProxy", "RemoveMember failed - Unspecified error", 40, kReportErrorSubject,
     WithNul("RemoveMember failed - Unspecified error"), "TaveloProxy"},
    {"EmptyText", Kind::kText, "TaveloProxy", "", 1, kReportTextSubject, {0x00}, "TaveloProxy"},
    {"LongestReport", Kind::kText, "TaveloProxy", kLongestReport, 500, kReportTextSubject, WithNul(kLongestReport),
     "TaveloProxy"},
    {"OnlyTheCountGiven", Kind::kText, "TaveloProxy", "abcdef", 3, kReportTextSubject, {'a', 'b', 'c'},
     "TaveloProxy"},
    {"TrailingBlankAndControlBytesKept", Kind::kError, "TaveloProxy", "a\tb\r\n ", 7, kReportErrorSubject,
     WithNul("a\tb\r\n "), "TaveloProxy"},
    {"Utf8Member", Kind::kText, "T\xC3\xA4velo", "hello", 6, kReportTextSubject, WithNul("hello"),
     "T\xC3\xA4velo"},
};

TEST_F(ErrorMonitorTest, ReportsArriveWithTheMemberNameAndKind) {
  // Subscribed before the first report, since the bus keeps nothing for a subscriber that comes
  // later.
  NatsSubscriptionPtr wire = m_tap->SubscribeSync(kErrorMonitorWildcardSubject);
  for (const ReportCase& c : kReportCases) {
    SCOPED_TRACE(c.name);
    const CComBSTR member = CComBSTR::FromNarrow(c.member.c_str());
    HRESULT hr = c.kind == Kind::kText ? m_monitor->ReportText(member.Get(), c.byteCount, c.text.c_str())
                                       : m_monitor->ReportErrorText(member.Get(), c.byteCount, c.text.c_str());
    ASSERT_EQ(hr, S_OK);
    // Each report is read back before the next is made, so a wrong or missing message fails under
    // its own case name.
    NatsMsgPtr msg = NatsTestClient::Next(wire.get());
    ASSERT_TRUE(msg);
    EXPECT_STREQ(natsMsg_GetSubject(msg.get()), c.subject);
    EXPECT_EQ(NatsTestClient::Payload(msg.get()), c.payload);
    EXPECT_EQ(NatsTestClient::Header(msg.get(), kMemberHeader), c.memberHeader);
  }
}

// Reports that repeat, and reports that are alike but for the member, the kind or a last
// byte, each arrive as made, whatever went before (a report's message may be reused).
const std::string kBeyondKeptReport(700, 'k');
// Every row after Base differs from it in one respect, so a reused message that kept an old
// member, subject, byte or length would show. ShorterCount sends the same 28 characters without
// the terminator: 28 bytes instead of 29.
const ReportCase kAlikeReportCases[] = {
    {"Base", Kind::kText, "TaveloProxy", "Received 6 bytes from Tavelo", 29, kReportTextSubject,
     WithNul("Received 6 bytes from Tavelo"), "TaveloProxy"},
    {"OtherMember", Kind::kText, "TaveloProxy2", "Received 6 bytes from Tavelo", 29, kReportTextSubject,
     WithNul("Received 6 bytes from Tavelo"), "TaveloProxy2"},
    {"OtherKind", Kind::kError, "TaveloProxy", "Received 6 bytes from Tavelo", 29, kReportErrorSubject,
     WithNul("Received 6 bytes from Tavelo"), "TaveloProxy"},
    {"OtherLastByte", Kind::kText, "TaveloProxy", "Received 7 bytes from Tavelo", 29, kReportTextSubject,
     WithNul("Received 7 bytes from Tavelo"), "TaveloProxy"},
    {"ShorterCount", Kind::kText, "TaveloProxy", "Received 6 bytes from Tavelo", 28, kReportTextSubject,
     std::vector<std::uint8_t>(kAlikeText.begin(), kAlikeText.end()), "TaveloProxy"},
    {"BeyondWhatIsKept", Kind::kText, "TaveloProxy", kBeyondKeptReport, 701, kReportTextSubject,
     WithNul(kBeyondKeptReport), "TaveloProxy"},
};

TEST_F(ErrorMonitorTest, RepeatedAndAlikeReportsArriveEachAsMade) {
  NatsSubscriptionPtr wire = m_tap->SubscribeSync(kErrorMonitorWildcardSubject);
  // Holds pointers into the two constant tables, so one sequence drives both the sending and the
  // checking loop.
  std::vector<const ReportCase*> order;
  for (int round = 0; round < 3; ++round) {
    for (const ReportCase& c : kAlikeReportCases) order.push_back(&c);
    for (const ReportCase& c : kReportCases) order.push_back(&c);
  }
  // In the rounds above a case returns only after twelve others; here it follows itself directly.
  // Together that is 3 x 13 + 6 x 3 = 57 reports.
  for (const ReportCase& c : kAlikeReportCases) order.insert(order.end(), 3, &c);  // back to back
  // All reports are made before any is read, so they can pile up behind one another, and an early
  // one must not be changed by those made after it.
  for (const ReportCase* c : order) {
    const CComBSTR member = CComBSTR::FromNarrow(c->member.c_str());
    const HRESULT hr = c->kind == Kind::kText ? m_monitor->ReportText(member.Get(), c->byteCount, c->text.c_str())
                                              : m_monitor->ReportErrorText(member.Get(), c->byteCount, c->text.c_str());
    ASSERT_EQ(hr, S_OK) << c->name;
  }
  for (const ReportCase* c : order) {
    SCOPED_TRACE(c->name);
    NatsMsgPtr msg = NatsTestClient::Next(wire.get());
    ASSERT_TRUE(msg);
    EXPECT_STREQ(natsMsg_GetSubject(msg.get()), c->subject);
    EXPECT_EQ(NatsTestClient::Payload(msg.get()), c->payload);
    EXPECT_EQ(NatsTestClient::Header(msg.get(), kMemberHeader), c->memberHeader);
  }
}

TEST_F(ErrorMonitorTest, RemoveMemberSaysWhoseMembershipEnds) {
  test_support::CErrorMonitorResponder responder(Server().Url(), test_support::CErrorMonitorResponder::AddMember::kAnswer);
  // Covers the removal subject alone, so the AddMember request below does not turn up among the
  // messages read here.
  NatsSubscriptionPtr wire = m_tap->SubscribeSync(kRemoveMemberSubject);
  const CComBSTR name = CComBSTR::FromNarrow("TaveloProxy");
  ASSERT_EQ(m_monitor->AddMember(name.Get(), 5), S_OK);

  // Only the ID is passed, so the name in the payload and header must have been remembered from
  // AddMember.
  EXPECT_EQ(m_monitor->RemoveMember(5), S_OK);
  NatsMsgPtr msg = NatsTestClient::Next(wire.get());
  ASSERT_TRUE(msg);
  EXPECT_EQ(NatsTestClient::Payload(msg.get()), Bytes("TaveloProxy"));
  EXPECT_EQ(NatsTestClient::Header(msg.get(), kMemberIdHeader), "5");
  EXPECT_EQ(NatsTestClient::Header(msg.get(), kMemberHeader), "TaveloProxy");

  // Removed once: a second removal no longer knows the name.
  EXPECT_EQ(m_monitor->RemoveMember(5), S_OK);
  msg = NatsTestClient::Next(wire.get());
  ASSERT_TRUE(msg);
  EXPECT_EQ(NatsTestClient::Payload(msg.get()), std::vector<std::uint8_t>{});
  EXPECT_EQ(NatsTestClient::Header(msg.get(), kMemberIdHeader), "5");
  // The header is absent, not present with an empty value; the removal itself is still published
  // and succeeds.
  EXPECT_EQ(NatsTestClient::Header(msg.get(), kMemberHeader), std::nullopt);
}

// Reports leave their callers at once and are published on the monitor's own thread: from
// several threads at the same time each report still arrives once, whole and with its
// caller's order, and a RemoveMember made after them is published after all of them.
TEST_F(ErrorMonitorTest, ReportsFromManyThreadsArriveOnceInTheirOrderBeforeTheRemoval) {
  test_support::CErrorMonitorResponder responder(Server().Url(), test_support::CErrorMonitorResponder::AddMember::kAnswer);
  const CComBSTR name = CComBSTR::FromNarrow("TaveloProxy");
  ASSERT_EQ(m_monitor->AddMember(name.Get(), 9), S_OK);
  // Subscribed after AddMember has returned, so the membership request cannot be counted as one of
  // the reports.
  NatsSubscriptionPtr wire = m_tap->SubscribeSync(kErrorMonitorWildcardSubject);

  constexpr int kThreads = 4;
  constexpr int kReportsEach = 2000;
  {
    // The jthreads join at the end of this block, so every report call has returned before
    // RemoveMember is made; without that, the order checked below would not be defined.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The thread number is captured by value because the loop changes t while the threads run.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kReportsEach; ++i) {
          // Thread number and index identify a report uniquely: "3 1999" is the last one of the
          // last thread, sent with a count of 7.
          const std::string text = std::to_string(t) + " " + std::to_string(i);
          const auto count = static_cast<std::int32_t>(text.size() + 1);
          const HRESULT hr = (i % 2 == 0) ? m_monitor->ReportText(name.Get(), count, text.c_str())
                                          : m_monitor->ReportErrorText(name.Get(), count, text.c_str());
          EXPECT_EQ(hr, S_OK);
        }
      });
    }
  }
  ASSERT_EQ(m_monitor->RemoveMember(9), S_OK);

  // A thread not seen yet starts at 0 through operator[], which is also the first index it sends.
  // Threads may interleave freely; only the order within each is checked.
  std::map<int, int> nextOf;
  for (int received = 0; received < kThreads * kReportsEach; ++received) {
    NatsMsgPtr msg = NatsTestClient::Next(wire.get());
    ASSERT_TRUE(msg) << "after " << received << " reports";
    ASSERT_STRNE(natsMsg_GetSubject(msg.get()), kRemoveMemberSubject) << "the removal overtook a report";
    const std::vector<std::uint8_t> payload = NatsTestClient::Payload(msg.get());
    ASSERT_FALSE(payload.empty());
    // The terminator must be there before sscanf reads the payload as a C string.
    ASSERT_EQ(payload.back(), 0);
    int thread = -1, index = -1;
    ASSERT_EQ(std::sscanf(reinterpret_cast<const char*>(payload.data()), "%d %d", &thread, &index), 2);
    EXPECT_EQ(index, nextOf[thread]) << "thread " << thread;
    // Even indexes were sent as text and odd ones as errors, so both kinds share one sequence per
    // thread and neither may overtake the other.
    EXPECT_STREQ(natsMsg_GetSubject(msg.get()), index % 2 == 0 ? kReportTextSubject : kReportErrorSubject);
    EXPECT_EQ(NatsTestClient::Header(msg.get(), kMemberHeader), "TaveloProxy");
    // Set from the index received, not counted up, so one lost report gives one failure and not
    // one for each report after it.
    nextOf[thread] = index + 1;
  }
  // Must be the very next message after the 8000 reports, so a duplicated report would show up
  // here at the latest.
  NatsMsgPtr removal = NatsTestClient::Next(wire.get());
  ASSERT_TRUE(removal);
  EXPECT_STREQ(natsMsg_GetSubject(removal.get()), kRemoveMemberSubject);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(nextOf[t], kReportsEach);
}

}  // namespace
