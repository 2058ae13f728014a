// The replies of a service on the bus to the standard discovery requests ($SRV.PING,
// $SRV.INFO, $SRV.STATS, each also as $SRV.<verb>.<name> and $SRV.<verb>.<name>.<id>), in the
// JSON that the bus's own tooling reads, and the proxy's status as JSON. Pure functions, safe
// from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/proxy_status.h"

// Who the service is. name: letters, digits, '_' and '-'; version: a semantic version.
struct ServiceIdentity {
  std::string name;
  std::string id;
  std::string version;
  std::string description;
  // Free key/value pairs shown with every reply (the program's own version, the station).
  std::vector<std::pair<std::string, std::string>> metadata;
};

struct ServiceEndpointStats {
  std::string name;
  std::string subject;
  std::string queueGroup;  // "" for an endpoint that every instance answers (no queue group)
  std::uint64_t requests = 0;
  std::uint64_t errors = 0;
  std::string lastError;
  std::uint64_t processingNs = 0;
  std::string dataJson = "null";  // the endpoint's own data, a JSON value
};

enum class ServiceVerb { kPing, kInfo, kStats };

// The verb of a discovery subject addressed to this service (or to every service), nullopt
// for any other subject: "$SRV.PING", "$SRV.PING.TaveloProxy", "$SRV.PING.TaveloProxy.<id>".
// Names and ids compare case-sensitively, as subjects do.
std::optional<ServiceVerb> DiscoveryVerbFor(std::string_view subject, const ServiceIdentity& service);

std::string PingReply(const ServiceIdentity& service);
std::string InfoReply(const ServiceIdentity& service, const std::vector<ServiceEndpointStats>& endpoints);
std::string StatsReply(const ServiceIdentity& service, std::int64_t startedUnixMs,
                       const std::vector<ServiceEndpointStats>& endpoints);

// The proxy's counters, link state and last Error line as one JSON object.
std::string ProxyStatusJson(const ProxyStatusSnapshot& status);

// A JSON string literal with its quotes; control bytes as \u00XX, bytes above 0x7F as they are.
std::string JsonQuoted(std::string_view text);

// RFC 3339 in UTC with milliseconds: "2026-12-24T06:40:01.605Z".
std::string Rfc3339Utc(std::int64_t unixMs);

// A random instance id of 22 letters and digits.
std::string NewServiceInstanceId();
