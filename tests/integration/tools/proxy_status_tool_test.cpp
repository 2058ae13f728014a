// proxy-status as a child process against a stand-in station: the service responder that a
// running proxy has, answering with the status object of a snapshot the test sets. One round
// prints the instance; --prometheus its counters in the Prometheus text format; --watch a time
// and the rates since the last round, and it ends as soon as its reader goes (`| head`).
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "platform/bus/service_responder.h"
#include "tests/integration/tools/tool_run.h"
#include "tests/support/nats_server_fixture.h"

namespace {

using namespace tools_test;
using test_support::ChildProcess;

constexpr const char* kInstanceId = "STANDIN0123456789ABCDE";

ProxyStatusSnapshot StandInSnapshot() {
  ProxyStatusSnapshot s;
  s.startedUnixMs = 1798093200123;  // 2026-12-24T06:20:00.123Z
  s.routerToTaveloMessages = 1204;
  s.routerToTaveloBytes = 5816;
  s.taveloToRouterMessages = 98;
  s.taveloToRouterBytes = 41230;
  s.droppedTaveloUnreachable = 3;
  s.reportsWithoutMember = 1;
  s.taveloUnacknowledgedBytes = 16700000;
  s.linkState = TaveloLinkState::kConnected;
  s.linkSinceUnixMs = 1798093872402;
  s.taveloReconnects = 1;
  s.heartbeatsSent = 312;
  s.station = {42, 1234, "station-4", "/var/lib/corvale", "192.168.1.4"};
  return s;
}

// The status service of a proxy, as app/ starts it, serving the snapshot that the test sets.
class StandInStation {
 public:
  explicit StandInStation(const std::string& url) {
    ServiceIdentity identity;
    identity.name = "TaveloProxy";
    identity.id = kInstanceId;
    identity.version = "1.0.0+1";
    identity.description = "stand-in";
    identity.metadata = {{"program_version", "1.0.0.1"}, {"host", "station-4"}, {"corvale_root", "/var/lib/corvale"},
                         {"process_id", "42"},           {"pid", "1234"}};
    BusOptions options;
    options.url = url;
    std::string error;
    const HRESULT hr = CServiceResponder::Start(
        options, identity,
        {{"status", "corvale.taveloproxy.status", ""}, {"status_pid", "corvale.taveloproxy.status.1234", ""}},
        [this] {
          std::lock_guard lock(m_lock);
          return ProxyStatusJson(m_snapshot);
        },
        &m_responder, &error);
    if (FAILED(hr)) ADD_FAILURE() << "the stand-in's service did not start: " << error;
  }
  void Change(void (*change)(ProxyStatusSnapshot&)) {
    std::lock_guard lock(m_lock);
    change(m_snapshot);
  }

 private:
  std::mutex m_lock;
  ProxyStatusSnapshot m_snapshot = StandInSnapshot();
  std::unique_ptr<CServiceResponder> m_responder;  // last: it stops before the snapshot goes
};

class ProxyStatusToolTest : public test_support::NatsServerSuite {};

const std::vector<std::string> kStatusLines = {
    "  router -> Tavelo : 1204 messages, 5816 bytes",
    "  Tavelo -> router : 98 messages, 41230 bytes",
    "  dropped          : 0 router backlog, 0 Tavelo send, 0 router submit, 0 reports, 3 Tavelo unreachable",
    "  without member   : 1 lines (told while no Error Monitor membership stood)",
    "  not acknowledged : 16700000 bytes (sent on connections to Tavelo that were lost)",
    "  Tavelo link      : connected since 2026-12-24T06:31:12.402Z, 1 reconnects",
    "  heartbeats sent  : 312",
    "  bus reconnects   : 0",
    "  last Error line  : none",
};

TEST_F(ProxyStatusToolTest, OneRoundPrintsEachInstance) {
  StandInStation station(Server().Url());
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string heading;
  } cases[] = {
      // The service's start is the responder's own, given in UTC.
      {"Service", {},
       std::string("TaveloProxy 1.0.0.1 id=") + kInstanceId +
           " host=station-4 root=/var/lib/corvale process=42 pid=1234 station=192.168.1.4, started "
           "9999-99-99T99:99:99.999Z"},
      {"OwnSubject", {"--pid", "1234"},
       "TaveloProxy host=station-4 root=/var/lib/corvale process=42 pid=1234 station=192.168.1.4, started "
       "2026-12-24T06:20:00.123Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-s", Server().Url()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = RunToEnd(kProxyStatusProgram, args);
    EXPECT_EQ(run.exitCode, kExitOk) << run.Stderr();
    ASSERT_EQ(run.stdoutLines.size(), 1 + kStatusLines.size()) << run.Stdout();
    EXPECT_EQ(AfterShape(run.stdoutLines.front(), c.heading), "") << run.stdoutLines.front();
    EXPECT_EQ(std::vector<std::string>(run.stdoutLines.begin() + 1, run.stdoutLines.end()), kStatusLines);
  }
}

TEST_F(ProxyStatusToolTest, PrometheusGivesTheCountersInTheTextFormat) {
  StandInStation station(Server().Url());
  const RunResult run = RunToEnd(kProxyStatusProgram, {"--server", Server().Url(), "--prometheus"});
  EXPECT_EQ(run.exitCode, kExitOk) << run.Stderr();
  const std::string labels = R"({host="station-4",corvale_root="/var/lib/corvale",process_id="42",pid="1234")";
  const std::string text = run.Stdout();
  const std::vector<std::string> samples = {
           "taveloproxy_instances_answered 1",
           "taveloproxy_router_to_tavelo_messages_total" + labels + "} 1204",
           "taveloproxy_router_to_tavelo_bytes_total" + labels + "} 5816",
           "taveloproxy_tavelo_to_router_messages_total" + labels + "} 98",
           "taveloproxy_tavelo_to_router_bytes_total" + labels + "} 41230",
           "taveloproxy_dropped_total" + labels + R"(,cause="tavelo_unreachable"} 3)",
           "taveloproxy_dropped_total" + labels + R"(,cause="router_backlog"} 0)",
           "taveloproxy_reports_without_member_total" + labels + "} 1",
           "taveloproxy_tavelo_unacknowledged_bytes_total" + labels + "} 16700000",
           "taveloproxy_tavelo_link_connected" + labels + "} 1",
           "taveloproxy_heartbeats_sent_total" + labels + "} 312",
           "# TYPE taveloproxy_dropped_total counter",
           "# TYPE taveloproxy_tavelo_link_connected gauge",
  };
  for (const std::string& sample : samples) {
    EXPECT_NE(text.find("\n" + sample + "\n"), std::string::npos) << sample << "\n" << text;
  }
  // Every line is a comment or a sample: name, labels, and an integer value.
  const std::regex sampleLine(R"(([a-z_]+(\{([a-z_]+="[^"\\]*",?)+\})? [0-9]+)|(# (HELP|TYPE) [a-z_]+ .+))");
  for (const std::string& line : run.stdoutLines) EXPECT_TRUE(std::regex_match(line, sampleLine)) << line;
}

TEST_F(ProxyStatusToolTest, PrometheusWithNoInstanceSaysNoneAnswered) {
  const RunResult run = RunToEnd(kProxyStatusProgram, {"-s", Server().Url(), "--prometheus", "--timeout", "200"});
  EXPECT_EQ(run.exitCode, kExitNoBus);
  EXPECT_NE(run.Stdout().find("\ntaveloproxy_instances_answered 0\n"), std::string::npos) << run.Stdout();
}

// One round of --watch: its time line, then each instance's lines; nullopt on a missing line.
std::optional<std::vector<std::string>> ReadWatchRound(ChildProcess& watch) {
  std::vector<std::string> round;
  while (auto line = watch.ReadStdoutLine(std::chrono::seconds(20))) {
    if (line->empty()) return round;
    round.push_back(*line);
  }
  return std::nullopt;
}

TEST_F(ProxyStatusToolTest, WatchPrintsATimeAndTheRatesSinceTheLastRound) {
  StandInStation station(Server().Url());
  ChildProcess watch(kProxyStatusProgram, {"-s", Server().Url(), "--watch", "--interval", "1", "--timeout", "300"});
  const std::optional<std::vector<std::string>> first = ReadWatchRound(watch);
  ASSERT_TRUE(first);
  // The time, the heading, the status lines and the rates.
  ASSERT_EQ(first->size(), 3 + kStatusLines.size());
  EXPECT_TRUE(AfterTimeStamp(first->front() + " ")) << first->front();
  EXPECT_EQ(first->back(), "  rates            : from the next round on");

  station.Change([](ProxyStatusSnapshot& s) {
    s.routerToTaveloMessages += 100;
    s.droppedRouterBacklog += 2;
    s.droppedTaveloSend += 1;
  });
  // The round that sees the change may be the next or the one after it.
  std::string rates;
  for (int round = 0; round < 3 && rates.find(" 3 dropped ") == std::string::npos; ++round) {
    const std::optional<std::vector<std::string>> next = ReadWatchRound(watch);
    ASSERT_TRUE(next);
    ASSERT_EQ(next->size(), 3 + kStatusLines.size());
    EXPECT_TRUE(AfterTimeStamp(next->front() + " ")) << next->front();
    rates = next->back();
  }
  EXPECT_TRUE(std::regex_match(rates, std::regex(R"(  rates            : router -> Tavelo [0-9.]+ msg/s [0-9.]+ B/s, )"
                                                 R"(Tavelo -> router 0\.0 msg/s 0\.0 B/s, 3 dropped \([0-9.]+/s\))")))
      << rates;
  watch.Signal(SIGTERM);
  EXPECT_EQ(watch.Wait(), kExitOk);
}

TEST_F(ProxyStatusToolTest, WatchEndsWhenItsReaderGoes) {
  StandInStation station(Server().Url());
  // An hour between rounds: only the closed pipe can end it within the deadline.
  const std::string command = kProxyStatusProgram + " -s " + Server().Url() + " --watch --interval 3600 | head -n 5";
  ChildProcess shell("/bin/sh", {"-c", command});
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(shell.ReadStdoutLine(std::chrono::seconds(20))) << "line " << i;
  EXPECT_EQ(shell.Wait(std::chrono::seconds(30)), kExitOk);
}

}  // namespace
