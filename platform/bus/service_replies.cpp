#include "platform/bus/service_replies.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <random>

namespace {

constexpr std::string_view kDiscoveryPrefix = "$SRV.";

std::string Field(std::string_view name, const std::string& jsonValue) {
  return JsonQuoted(name) + ":" + jsonValue;
}

std::string Number(std::uint64_t value) { return std::to_string(value); }

// An endpoint's subject and, when it has one, its queue group: an endpoint that every
// instance answers has none.
std::string EndpointSubject(const ServiceEndpointStats& e) {
  std::string json = Field("subject", JsonQuoted(e.subject));
  if (!e.queueGroup.empty()) json += "," + Field("queue_group", JsonQuoted(e.queueGroup));
  return json;
}

std::string Metadata(const ServiceIdentity& service) {
  std::string json = "{";
  for (const auto& [key, value] : service.metadata) {
    if (json.size() > 1) json += ",";
    json += Field(key, JsonQuoted(value));
  }
  return json + "}";
}

// The fields every reply starts with.
std::string Head(const ServiceIdentity& service, const char* type) {
  return "{" + Field("type", JsonQuoted(type)) + "," + Field("name", JsonQuoted(service.name)) + "," +
         Field("id", JsonQuoted(service.id)) + "," + Field("version", JsonQuoted(service.version)) + "," +
         Field("metadata", Metadata(service));
}

}  // namespace

std::optional<ServiceVerb> DiscoveryVerbFor(std::string_view subject, const ServiceIdentity& service) {
  if (subject.substr(0, kDiscoveryPrefix.size()) != kDiscoveryPrefix) return std::nullopt;
  subject.remove_prefix(kDiscoveryPrefix.size());
  std::vector<std::string_view> tokens;
  while (true) {
    const std::size_t dot = subject.find('.');
    tokens.push_back(subject.substr(0, dot));
    if (dot == std::string_view::npos) break;
    subject.remove_prefix(dot + 1);
  }
  if (tokens.size() > 3) return std::nullopt;
  if (tokens.size() >= 2 && tokens[1] != service.name) return std::nullopt;
  if (tokens.size() == 3 && tokens[2] != service.id) return std::nullopt;
  if (tokens[0] == "PING") return ServiceVerb::kPing;
  if (tokens[0] == "INFO") return ServiceVerb::kInfo;
  if (tokens[0] == "STATS") return ServiceVerb::kStats;
  return std::nullopt;
}

std::string PingReply(const ServiceIdentity& service) {
  return Head(service, "io.nats.micro.v1.ping_response") + "}";
}

std::string InfoReply(const ServiceIdentity& service, const std::vector<ServiceEndpointStats>& endpoints) {
  std::string list = "[";
  for (const ServiceEndpointStats& e : endpoints) {
    if (list.size() > 1) list += ",";
    list += "{" + Field("name", JsonQuoted(e.name)) + "," + EndpointSubject(e) + "," + Field("metadata", "null") + "}";
  }
  list += "]";
  return Head(service, "io.nats.micro.v1.info_response") + "," +
         Field("description", JsonQuoted(service.description)) + "," + Field("endpoints", list) + "}";
}

std::string StatsReply(const ServiceIdentity& service, std::int64_t startedUnixMs,
                       const std::vector<ServiceEndpointStats>& endpoints) {
  std::string list = "[";
  for (const ServiceEndpointStats& e : endpoints) {
    if (list.size() > 1) list += ",";
    const std::uint64_t average = e.requests == 0 ? 0 : e.processingNs / e.requests;
    list += "{" + Field("name", JsonQuoted(e.name)) + "," + EndpointSubject(e) + "," +
            Field("num_requests", Number(e.requests)) +
            "," + Field("num_errors", Number(e.errors)) + "," + Field("last_error", JsonQuoted(e.lastError)) +
            "," + Field("processing_time", Number(e.processingNs)) + "," +
            Field("average_processing_time", Number(average)) + "," + Field("data", e.dataJson) + "}";
  }
  list += "]";
  return Head(service, "io.nats.micro.v1.stats_response") + "," +
         Field("started", JsonQuoted(Rfc3339Utc(startedUnixMs))) + "," + Field("endpoints", list) + "}";
}

std::string ProxyStatusJson(const ProxyStatusSnapshot& s) {
  auto time = [](std::int64_t unixMs) { return unixMs == 0 ? std::string("null") : JsonQuoted(Rfc3339Utc(unixMs)); };
  auto text = [](const std::string& value) { return value.empty() ? std::string("null") : JsonQuoted(value); };
  const ProxyStation& station = s.station;
  return "{" + Field("started", time(s.startedUnixMs)) + "," +
         Field("router_to_tavelo", "{" + Field("messages", Number(s.routerToTaveloMessages)) + "," +
                                       Field("bytes", Number(s.routerToTaveloBytes)) + "}") +
         "," +
         Field("tavelo_to_router", "{" + Field("messages", Number(s.taveloToRouterMessages)) + "," +
                                       Field("bytes", Number(s.taveloToRouterBytes)) + "}") +
         "," +
         Field("dropped", "{" + Field("router_backlog", Number(s.droppedRouterBacklog)) + "," +
                              Field("tavelo_send", Number(s.droppedTaveloSend)) + "," +
                              Field("router_submit", Number(s.droppedRouterSubmit)) + "," +
                              Field("reports", Number(s.droppedReports)) + "," +
                              Field("reports_without_member", Number(s.reportsWithoutMember)) + "," +
                              Field("tavelo_unreachable", Number(s.droppedTaveloUnreachable)) + "," +
                              Field("tavelo_unacknowledged_bytes", Number(s.taveloUnacknowledgedBytes)) + "}") +
         "," +
         Field("tavelo_link", "{" + Field("state", JsonQuoted(TaveloLinkStateName(s.linkState))) + "," +
                                  Field("since", time(s.linkSinceUnixMs)) + "," +
                                  Field("reconnects", Number(s.taveloReconnects)) + "}") +
         "," + Field("heartbeats_sent", Number(s.heartbeatsSent)) + "," +
         Field("bus_reconnects", Number(s.busReconnects)) + "," +
         Field("tavelo_reconnects", Number(s.taveloReconnects)) + "," +
         Field("last_error", s.lastErrorUnixMs == 0 ? std::string("null")
                                                    : "{" + Field("line", JsonQuoted(s.lastErrorLine)) + "," +
                                                          Field("time", time(s.lastErrorUnixMs)) + "}") +
         "," +
         Field("station", "{" + Field("process_id", Number(station.processId)) + "," +
                              Field("pid", std::to_string(station.osProcessId)) + "," +
                              Field("host", text(station.host)) + "," +
                              Field("corvale_root", text(station.corvaleRoot)) + "," +
                              Field("address", text(station.address)) + "}") +
         "}";
}

std::string JsonQuoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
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
  const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(unixMs % 1000));
  return text;
}

std::string NewServiceInstanceId() {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::random_device source;
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kAlphabet) - 2);
  std::string id;
  for (int i = 0; i < 22; ++i) id += kAlphabet[pick(source)];
  return id;
}
