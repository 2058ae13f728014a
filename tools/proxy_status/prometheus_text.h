// The counters of the instances that answered, in the Prometheus text exposition format
// (version 0.0.4), as node_exporter's textfile collector reads a *.prom file:
//   # HELP taveloproxy_router_to_tavelo_messages_total Router messages sent whole to Tavelo.
//   # TYPE taveloproxy_router_to_tavelo_messages_total counter
//   taveloproxy_router_to_tavelo_messages_total{host="station-4",corvale_root="/var/lib/corvale",process_id="42",pid="1234"} 1204
// Each family's HELP and TYPE once, then one sample per instance; the labels name the station
// (a restarted proxy keeps its host, root and process ID, and gets a new pid). The gauge
// taveloproxy_instances_answered counts the instances, so that none answering shows as 0
// rather than as silence. Pure function: safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/proxy_status/status_view.h"

std::string PrometheusText(const std::vector<InstanceStatus>& instances);

// A label value as the format quotes it: backslash, double quote and line feed escaped.
std::string PrometheusLabelValue(std::string_view text);
