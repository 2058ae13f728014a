// What proxy-status makes of a status reply: the counters it reads, the --watch rates line
// between two readings (and a reading whose counters went back), and the Prometheus text's
// label quoting and its instance count.
#include "tools/proxy_status/status_view.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/proxy_status/prometheus_text.h"

namespace {

// A station's own status object, as a proxy answers it, with the counters given.
std::string StationObject(int routerMessages, int routerBytes, int backlogDrops) {
  // The arguments fill the counters the tests change and the rest is fixed, with one tavelo_send
  // drop so that the total differs from the backlog count. The host is JSON-escaped here and reads
  // as st"a\tion, which gives the label quoting something to escape.
  return R"({"started":"2026-12-24T06:20:00.123Z","router_to_tavelo":{"messages":)" + std::to_string(routerMessages) +
         R"(,"bytes":)" + std::to_string(routerBytes) +
         R"(},"tavelo_to_router":{"messages":7,"bytes":70},"dropped":{"router_backlog":)" +
         std::to_string(backlogDrops) +
         R"(,"tavelo_send":1,"router_submit":0,"reports":0,"reports_without_member":0,"tavelo_unreachable":0,)"
         R"("tavelo_unacknowledged_bytes":0},"tavelo_link":{"state":"lost","since":null,"reconnects":0},)"
         R"("heartbeats_sent":3,"bus_reconnects":0,"tavelo_reconnects":0,"last_error":null,)"
         R"("station":{"process_id":42,"pid":1234,"host":"st\"a\\tion","corvale_root":"/r","address":null}})";
}

InstanceStatus Read(const std::string& text) {
  StatusParse parse = ReadInstanceStatus(text, true);
  // ASSERT cannot be used in a function that returns a value, so a refused text is marked as a
  // failure and the test goes on with a default status.
  EXPECT_TRUE(parse.status) << parse.error;
  return parse.status.value_or(InstanceStatus{});
}

TEST(StatusViewTest, ReadsTheCountersOfAStationObject) {
  const InstanceStatus s = Read(StationObject(10, 400, 2));
  EXPECT_EQ(s.routerToTaveloMessages, 10u);
  EXPECT_EQ(s.routerToTaveloBytes, 400u);
  EXPECT_EQ(s.taveloToRouterMessages, 7u);
  // 2 backlog drops from the argument plus the fixed tavelo_send drop.
  EXPECT_EQ(s.DroppedInAll(), 3u);
  EXPECT_EQ(s.linkState, "lost");
  // The key holds the host with its JSON escapes resolved and the pid 1234, not the process_id 42.
  EXPECT_EQ(s.key, "host st\"a\\tion pid 1234");
}

struct RatesCase {
  const char* name;
  std::string before;
  std::string after;
  double seconds;
  std::string line;
};

// In TwoSeconds, 30 - 10 messages over 2 s is 10.0 msg/s, 1400 - 400 bytes is 500.0 B/s, and the
// drops grow by 3, or 1.5/s. The fixed counters cancel out, hence the zeros for the other
// direction. When the counters fall, as from 10 to 3, the line says so in place of negative rates.
const RatesCase kRatesCases[] = {
    {"TwoSeconds", StationObject(10, 400, 2), StationObject(30, 1400, 5), 2.0,
     "  rates            : router -> Tavelo 10.0 msg/s 500.0 B/s, Tavelo -> router 0.0 msg/s 0.0 B/s, "
     "3 dropped (1.5/s)"},
    {"NothingMoved", StationObject(10, 400, 2), StationObject(10, 400, 2), 2.0,
     "  rates            : router -> Tavelo 0.0 msg/s 0.0 B/s, Tavelo -> router 0.0 msg/s 0.0 B/s, "
     "0 dropped (0.0/s)"},
    {"CountersWentBack", StationObject(10, 400, 2), StationObject(3, 100, 0), 2.0,
     "  rates            : none (the counters started again since the last round)"},
};

class RatesLineTest : public testing::TestWithParam<RatesCase> {};

TEST_P(RatesLineTest, GivesTheRatesBetweenTwoReadings) {
  const RatesCase& c = GetParam();
  EXPECT_EQ(RatesLine(Read(c.before), Read(c.after), c.seconds), c.line);
}

INSTANTIATE_TEST_SUITE_P(Readings, RatesLineTest, testing::ValuesIn(kRatesCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StatusViewTest, AReplyThatIsNoObjectIsRefused) {
  // An array is good JSON but no object; the next text is cut off before its value.
  EXPECT_FALSE(ReadInstanceStatus("[1,2]", false).status);
  EXPECT_FALSE(ReadInstanceStatus("{\"a\":", false).status);
}

TEST(PrometheusTextTest, QuotesLabelValuesAndCountsTheInstances) {
  // The newline comes out as a backslash and an n, so the label value stays on one line.
  EXPECT_EQ(PrometheusLabelValue("a\"b\\c\nd"), R"("a\"b\\c\nd")");
  const std::string text = PrometheusText({Read(StationObject(10, 400, 2))});
  // The line feed in front ties the match to the start of a line.
  EXPECT_NE(text.find("\ntaveloproxy_instances_answered 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(taveloproxy_router_to_tavelo_bytes_total{host="st\"a\\tion",corvale_root="/r",)"
                      R"(process_id="42",pid="1234"} 400)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"(,cause="router_backlog"} 2)"), std::string::npos) << text;
  // The link state "lost" is shown as 0.
  EXPECT_NE(text.find(R"(taveloproxy_tavelo_link_connected{host="st\"a\\tion",corvale_root="/r",)"
                      R"(process_id="42",pid="1234"} 0)"),
            std::string::npos)
      << text;
  const std::string none = PrometheusText({});
  EXPECT_NE(none.find("\ntaveloproxy_instances_answered 0\n"), std::string::npos) << none;
  // Without instances the count line remains, but no sample carries labels, hence no brace.
  EXPECT_EQ(none.find("{"), std::string::npos) << none;
}

}  // namespace
