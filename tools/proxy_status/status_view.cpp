/*
 * Turns one status reply into an InstanceStatus: counters to compute with, a heading and lines to
 * show, and a key that finds the same instance in a later round. ReadInstanceStatus parses the
 * JSON and picks one of two readers, for a service discovery reply or a station's own object; both
 * take the counters from ReadCounters and the lines from StatusLines. Values are fetched by dotted
 * path with a fallback, so an object that lacks some members still gives a status. RatesLine then
 * compares two readings of one instance.
 */
#include "tools/proxy_status/status_view.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "tools/common/tool_text.h"

namespace {

using Json = nlohmann::json;

// The member at a dotted path ("tavelo_link.state"); null when any part is missing.
const Json* At(const Json& root, std::string_view path) {
  // The result points into root and is valid only while root lives unchanged. For
  // "tavelo_link.state" the first turn steps into tavelo_link and leaves "state"; the second finds
  // that member and empties the path, which ends the loop. An empty path gives root itself.
  const Json* node = &root;
  while (!path.empty()) {
    const std::size_t dot = path.find('.');
    if (!node->is_object()) return nullptr;
    const auto found = node->find(std::string(path.substr(0, dot)));
    if (found == node->end()) return nullptr;
    node = &*found;
    path = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
  }
  return node;
}

// A string's value or an integer's digits; fallback for anything else.
std::string TextAt(const Json& root, std::string_view path, std::string fallback = "") {
  const Json* node = At(root, path);
  if (node == nullptr) return fallback;
  if (node->is_string()) return node->get<std::string>();
  // Unsigned comes first because is_number_integer also holds for unsigned numbers, and one above
  // the int64 range would come out wrong through the signed branch.
  if (node->is_number_unsigned()) return std::to_string(node->get<std::uint64_t>());
  if (node->is_number_integer()) return std::to_string(node->get<std::int64_t>());
  return fallback;
}

// A count to compute with: a missing member, a string, a fraction or a negative number gives 0.
// TextAt differs in that it passes a string through, so a line can show text where the counter
// holds 0.
std::uint64_t CountAt(const Json& root, std::string_view path) {
  const Json* node = At(root, path);
  if (node == nullptr || !node->is_number_integer()) return 0;
  if (node->is_number_unsigned()) return node->get<std::uint64_t>();
  const std::int64_t value = node->get<std::int64_t>();
  return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

// Output beyond 511 characters is cut off. The values pass through C variable arguments, so each
// must have exactly the type that its conversion in the format names.
std::string Format(const char* format, auto... values) {
  char text[512];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// Fills the numbers that RatesLine and the Prometheus output use. Set any station fields that
// should survive a reply without them before this call, since the last four reads fall back on
// what s already holds.
void ReadCounters(const Json& d, InstanceStatus& s) {
  s.routerToTaveloMessages = CountAt(d, "router_to_tavelo.messages");
  s.routerToTaveloBytes = CountAt(d, "router_to_tavelo.bytes");
  s.taveloToRouterMessages = CountAt(d, "tavelo_to_router.messages");
  s.taveloToRouterBytes = CountAt(d, "tavelo_to_router.bytes");
  // The member names are the causes themselves: a cause added to kDropCauses is read from
  // "dropped." plus its name.
  for (std::size_t i = 0; i < kDropCauseCount; ++i) s.dropped[i] = CountAt(d, std::string("dropped.") + kDropCauses[i]);
  s.reportsWithoutMember = CountAt(d, "dropped.reports_without_member");
  s.taveloUnacknowledgedBytes = CountAt(d, "dropped.tavelo_unacknowledged_bytes");
  s.taveloReconnects = CountAt(d, "tavelo_link.reconnects");
  s.heartbeatsSent = CountAt(d, "heartbeats_sent");
  s.busReconnects = CountAt(d, "bus_reconnects");
  s.linkState = TextAt(d, "tavelo_link.state");
  s.host = TextAt(d, "station.host", s.host);
  s.corvaleRoot = TextAt(d, "station.corvale_root", s.corvaleRoot);
  s.processId = TextAt(d, "station.process_id", s.processId);
  s.pid = TextAt(d, "station.pid", s.pid);
}

// The status object's lines, below the instance's heading.
std::vector<std::string> StatusLines(const Json& d) {
  std::vector<std::string> lines;
  // Reads the JSON again rather than the counters, so numbers appear with the digits that were
  // sent. A missing count shows as 0.
  auto text = [&d](const char* path, const char* fallback = "0") { return TextAt(d, path, fallback); };
  lines.push_back("  router -> Tavelo : " + text("router_to_tavelo.messages") + " messages, " +
                  text("router_to_tavelo.bytes") + " bytes");
  lines.push_back("  Tavelo -> router : " + text("tavelo_to_router.messages") + " messages, " +
                  text("tavelo_to_router.bytes") + " bytes");
  lines.push_back("  dropped          : " + text("dropped.router_backlog") + " router backlog, " +
                  text("dropped.tavelo_send") + " Tavelo send, " + text("dropped.router_submit") + " router submit, " +
                  text("dropped.reports") + " reports, " + text("dropped.tavelo_unreachable") + " Tavelo unreachable");
  lines.push_back("  without member   : " + text("dropped.reports_without_member") +
                  " lines (told while no Error Monitor membership stood)");
  lines.push_back("  not acknowledged : " + text("dropped.tavelo_unacknowledged_bytes") +
                  " bytes (sent on connections to Tavelo that were lost)");
  // The empty fallback lets the line leave out " since " when no time was given.
  const std::string since = text("tavelo_link.since", "");
  lines.push_back("  Tavelo link      : " + text("tavelo_link.state", "?") + (since.empty() ? "" : " since ") + since +
                  ", " + text("tavelo_link.reconnects") + " reconnects");
  lines.push_back("  heartbeats sent  : " + text("heartbeats_sent"));
  lines.push_back("  bus reconnects   : " + text("bus_reconnects"));
  const std::string line = text("last_error.line", "");
  if (line.empty()) {
    lines.push_back("  last Error line  : none");
  } else {
    // Escaped because the text comes from the reply: a line feed in it would break the one-line
    // layout.
    lines.push_back("  last Error line  : " + EscapeControlBytes(line) + " (" + text("last_error.time", "") + ")");
  }
  return lines;
}

// A $SRV.STATS reply: the instance's heading from the reply and the station in its data.
InstanceStatus ReadServiceReply(const Json& reply) {
  InstanceStatus s;
  const Json* data = nullptr;
  if (const Json* endpoints = At(reply, "endpoints"); endpoints != nullptr && endpoints->is_array()) {
    for (const Json& endpoint : *endpoints) {
      // Among several endpoints of this name the last one decides, even if it has no data and so
      // resets the pointer to null.
      if (TextAt(endpoint, "name") == "status") data = At(endpoint, "data");
    }
  }
  s.hasData = data != nullptr && data->is_object();
  // The metadata goes in first; ReadCounters then overwrites it with the station's own values
  // where the data has them. In the other order the metadata would win.
  s.host = TextAt(reply, "metadata.host", "?");
  s.corvaleRoot = TextAt(reply, "metadata.corvale_root", "?");
  s.processId = TextAt(reply, "metadata.process_id", "?");
  s.pid = TextAt(reply, "metadata.pid", "?");
  if (s.hasData) ReadCounters(*data, s);
  const std::string address = s.hasData ? TextAt(*data, "station.address", "none") : "?";
  // Identifies the instance by its service id from round to round. The "id " and "host " prefixes
  // keep the keys of the two readers apart.
  s.key = "id " + TextAt(reply, "id");
  s.heading = TextAt(reply, "name") + " " + TextAt(reply, "metadata.program_version", TextAt(reply, "version")) +
              " id=" + TextAt(reply, "id") + " host=" + TextAt(reply, "metadata.host", "?") +
              " root=" + TextAt(reply, "metadata.corvale_root", "?") +
              " process=" + TextAt(reply, "metadata.process_id", "?") + " pid=" + s.pid + " station=" + address +
              ", started " + TextAt(reply, "started");
  s.lines = s.hasData ? StatusLines(*data) : std::vector<std::string>{"  (no status data in the reply)"};
  return s;
}

// A station's own status object: its heading from the station it names.
InstanceStatus ReadStationObject(const Json& d) {
  // No metadata exists here, so the station members are the only source of host and pid.
  InstanceStatus s;
  s.hasData = true;
  ReadCounters(d, s);
  // Built after ReadCounters, which sets both parts. The host is needed because the same process
  // ID can answer from several hosts.
  s.key = "host " + s.host + " pid " + s.pid;
  s.heading = "TaveloProxy host=" + TextAt(d, "station.host", "?") + " root=" + TextAt(d, "station.corvale_root", "?") +
              " process=" + TextAt(d, "station.process_id", "?") + " pid=" + TextAt(d, "station.pid", "?") +
              " station=" + TextAt(d, "station.address", "none") + ", started " + TextAt(d, "started");
  s.lines = StatusLines(d);
  return s;
}

// The subtraction is unsigned, so after must not be below before; RatesLine makes sure of that.
// 1000 and then 1204 messages over 2 seconds give 102.0. A span of zero gives 0.0 instead of a
// division by zero.
double PerSecond(std::uint64_t before, std::uint64_t after, double seconds) {
  return seconds > 0 ? static_cast<double>(after - before) / seconds : 0.0;
}

}  // namespace

// Sums the causes of kDropCauses only; reportsWithoutMember and taveloUnacknowledgedBytes have
// fields of their own and stay out.
std::uint64_t InstanceStatus::DroppedInAll() const {
  std::uint64_t sum = 0;
  for (std::uint64_t d : dropped) sum += d;
  return sum;
}

StatusParse ReadInstanceStatus(std::string_view reply, bool stationObject) {
  // With exceptions turned off, a syntax error yields a discarded value, which must be tested
  // before anything else is read from it.
  const Json json = Json::parse(reply, nullptr, false);
  if (json.is_discarded()) return {std::nullopt, "not JSON"};
  // Valid JSON such as an array or a bare number ends here, because both readers expect named
  // members. The caller puts the error text in parentheses into its message.
  if (!json.is_object()) return {std::nullopt, "another value"};
  return {stationObject ? ReadStationObject(json) : ReadServiceReply(json), ""};
}

// Stands in for RatesLine when an instance has no earlier reading to compare with.
std::string FirstRatesLine() { return "  rates            : from the next round on"; }

std::string RatesLine(const InstanceStatus& previous, const InstanceStatus& current, double seconds) {
  // One counter below its last reading is enough to give up all rates for this round. It also
  // guards the unsigned subtractions: 5 after 1204 would wrap to a number near 2^64. The caller
  // stores the new reading anyway, so the next round can compare again.
  const bool wentBack = current.routerToTaveloMessages < previous.routerToTaveloMessages ||
                        current.routerToTaveloBytes < previous.routerToTaveloBytes ||
                        current.taveloToRouterMessages < previous.taveloToRouterMessages ||
                        current.taveloToRouterBytes < previous.taveloToRouterBytes ||
                        current.DroppedInAll() < previous.DroppedInAll();
  if (wentBack) return "  rates            : none (the counters started again since the last round)";
  const std::uint64_t dropped = current.DroppedInAll() - previous.DroppedInAll();
  // Drops appear both as a count since the last round and as a rate, so a few drops over a long
  // interval still show when the rate rounds to 0.0.
  return Format("  rates            : router -> Tavelo %.1f msg/s %.1f B/s, Tavelo -> router %.1f msg/s %.1f B/s, "
                "%llu dropped (%.1f/s)",
                PerSecond(previous.routerToTaveloMessages, current.routerToTaveloMessages, seconds),
                PerSecond(previous.routerToTaveloBytes, current.routerToTaveloBytes, seconds),
                PerSecond(previous.taveloToRouterMessages, current.taveloToRouterMessages, seconds),
                PerSecond(previous.taveloToRouterBytes, current.taveloToRouterBytes, seconds),
                static_cast<unsigned long long>(dropped),
                PerSecond(previous.DroppedInAll(), current.DroppedInAll(), seconds));
}
