/*
 * Turns a discovery subject into a verb and builds the JSON text that answers it, along with a
 * separate status document for the proxy. A caller first asks DiscoveryVerbFor whether a subject
 * concerns its service, then calls the reply builder for that verb with its identity and, except
 * for a ping, its endpoint figures. The three replies begin with the same head, add their own
 * members behind it and are serialised by one dump routine, as is the proxy status. No state is
 * kept between calls, so every figure comes from the arguments.
 */
#include "platform/bus/service_replies.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <random>

#include <nlohmann/json.hpp>

namespace {

// Members in the order they are set, as the bus's own tooling writes them and as the
// replies have always been laid out.
using Json = nlohmann::ordered_json;

constexpr std::string_view kDiscoveryPrefix = "$SRV.";

// Compact, UTF-8 kept as it is; a byte sequence that is no UTF-8 (a peer's text in the last
// Error line) becomes U+FFFD rather than making the whole reply fail.
std::string Dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

// An endpoint's own data, a JSON value given as text; null when the text is none.
Json DataValue(const std::string& text) {
  // With exceptions turned off, a parse failure comes back as a discarded value, which the next
  // line turns into null. One endpoint's malformed data thus costs only its own member, not the
  // whole reply.
  Json value = Json::parse(text, nullptr, false);
  return value.is_discarded() ? Json(nullptr) : value;
}

// An endpoint's name, subject and, when it has one, its queue group: an endpoint that every
// instance answers has none.
Json EndpointHead(const ServiceEndpointStats& e) {
  Json json = {{"name", e.name}, {"subject", e.subject}};
  if (!e.queueGroup.empty()) json["queue_group"] = e.queueGroup;
  return json;
}

Json Metadata(const ServiceIdentity& service) {
  // Starts as an object so that a service without metadata shows {} rather than null. If a key
  // occurs twice, the later value wins but keeps the first one's place.
  Json json = Json::object();
  for (const auto& [key, value] : service.metadata) json[key] = value;
  return json;
}

// The fields every reply starts with.
Json Head(const ServiceIdentity& service, const char* type) {
  return {{"type", type},
          {"name", service.name},
          {"id", service.id},
          {"version", service.version},
          {"metadata", Metadata(service)}};
}

}  // namespace

std::optional<ServiceVerb> DiscoveryVerbFor(std::string_view subject, const ServiceIdentity& service) {
  // A subject shorter than the prefix, such as "$SRV", fails here too, because substr clamps to
  // what is there.
  if (subject.substr(0, kDiscoveryPrefix.size()) != kDiscoveryPrefix) return std::nullopt;
  subject.remove_prefix(kDiscoveryPrefix.size());
  std::vector<std::string_view> tokens;
  while (true) {
    const std::size_t dot = subject.find('.');
    // When no dot is left, dot is npos and substr takes the whole remainder, so the last token is
    // stored before the loop ends. "$SRV.PING.abc" gives "PING" and "abc"; "$SRV." gives one empty
    // token, which matches no verb below.
    tokens.push_back(subject.substr(0, dot));
    if (dot == std::string_view::npos) break;
    subject.remove_prefix(dot + 1);
  }
  if (tokens.size() > 3) return std::nullopt;
  // Tokens hold no dots, so a service name or id containing one could never match here.
  if (tokens.size() >= 2 && tokens[1] != service.name) return std::nullopt;
  if (tokens.size() == 3 && tokens[2] != service.id) return std::nullopt;
  if (tokens[0] == "PING") return ServiceVerb::kPing;
  if (tokens[0] == "INFO") return ServiceVerb::kInfo;
  if (tokens[0] == "STATS") return ServiceVerb::kStats;
  return std::nullopt;
}

std::string PingReply(const ServiceIdentity& service) { return Dump(Head(service, "io.nats.micro.v1.ping_response")); }

std::string InfoReply(const ServiceIdentity& service, const std::vector<ServiceEndpointStats>& endpoints) {
  Json list = Json::array();
  for (const ServiceEndpointStats& e : endpoints) {
    Json endpoint = EndpointHead(e);
    // ServiceEndpointStats carries no metadata for an endpoint, so the member is present but null.
    endpoint["metadata"] = nullptr;
    list.push_back(std::move(endpoint));
  }
  Json reply = Head(service, "io.nats.micro.v1.info_response");
  reply["description"] = service.description;
  reply["endpoints"] = std::move(list);
  return Dump(reply);
}

std::string StatsReply(const ServiceIdentity& service, std::int64_t startedUnixMs,
                       const std::vector<ServiceEndpointStats>& endpoints) {
  Json list = Json::array();
  for (const ServiceEndpointStats& e : endpoints) {
    Json endpoint = EndpointHead(e);
    endpoint["num_requests"] = e.requests;
    endpoint["num_errors"] = e.errors;
    endpoint["last_error"] = e.lastError;
    endpoint["processing_time"] = e.processingNs;
    // Whole nanoseconds, rounded down: 7 ns over 2 requests gives 3. The test for zero avoids a
    // division by zero before the first request.
    endpoint["average_processing_time"] = e.requests == 0 ? 0 : e.processingNs / e.requests;
    // Parsed first so that the data is nested as JSON; assigning the text itself would show it as
    // a quoted string.
    endpoint["data"] = DataValue(e.dataJson);
    list.push_back(std::move(endpoint));
  }
  Json reply = Head(service, "io.nats.micro.v1.stats_response");
  reply["started"] = Rfc3339Utc(startedUnixMs);
  reply["endpoints"] = std::move(list);
  return Dump(reply);
}

std::string ProxyStatusJson(const ProxyStatusSnapshot& s) {
  // A time of 0 means not set and is shown as null, not as 1970; empty texts below become null in
  // the same way.
  auto time = [](std::int64_t unixMs) { return unixMs == 0 ? Json(nullptr) : Json(Rfc3339Utc(unixMs)); };
  auto text = [](const std::string& value) { return value.empty() ? Json(nullptr) : Json(value); };
  const ProxyStation& station = s.station;
  Json json = {
      {"started", time(s.startedUnixMs)},
      {"router_to_tavelo", {{"messages", s.routerToTaveloMessages}, {"bytes", s.routerToTaveloBytes}}},
      {"tavelo_to_router", {{"messages", s.taveloToRouterMessages}, {"bytes", s.taveloToRouterBytes}}},
      {"dropped",
       {{"router_backlog", s.droppedRouterBacklog},
        {"tavelo_send", s.droppedTaveloSend},
        {"router_submit", s.droppedRouterSubmit},
        {"reports", s.droppedReports},
        {"reports_without_member", s.reportsWithoutMember},
        {"tavelo_unreachable", s.droppedTaveloUnreachable},
        {"tavelo_unacknowledged_bytes", s.taveloUnacknowledgedBytes}}},
      {"tavelo_link",
       {{"state", TaveloLinkStateName(s.linkState)},
        {"since", time(s.linkSinceUnixMs)},
        {"reconnects", s.taveloReconnects}}},
      {"heartbeats_sent", s.heartbeatsSent},
      {"bus_reconnects", s.busReconnects},
      {"tavelo_reconnects", s.taveloReconnects},
      {"last_error", s.lastErrorUnixMs == 0
                         ? Json(nullptr)
                         : Json{{"line", s.lastErrorLine}, {"time", time(s.lastErrorUnixMs)}}},
      {"station",
       {{"process_id", station.processId},
        {"pid", station.osProcessId},
        {"host", text(station.host)},
        {"corvale_root", text(station.corvaleRoot)},
        {"address", text(station.address)}}},
  };
  return Dump(json);
}

std::string JsonQuoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, bytes above 0x7F are negative and would pass the test for control
    // bytes below; as unsigned they are copied unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Rfc3339Utc(std::int64_t unixMs) {
  // The whole seconds go to the calendar conversion and the remainder is printed as the fraction:
  // 1605 gives second 1 and ".605".
  const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
  std::tm utc{};
  // Fills the caller's own struct, unlike gmtime with its shared buffer, so concurrent calls do
  // not disturb each other.
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(unixMs % 1000));
  return text;
}

std::string NewServiceInstanceId() {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::random_device source;
  // Both bounds are inclusive and sizeof counts the terminator: 63 - 2 = 61 is the index of the
  // final 'z'.
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kAlphabet) - 2);
  std::string id;
  for (int i = 0; i < 22; ++i) id += kAlphabet[pick(source)];
  return id;
}
