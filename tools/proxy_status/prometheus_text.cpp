/*
 * Builds the whole exposition as one string, family by family. Counters with one sample per
 * instance come from a table that pairs a family's name, type and help with a function that picks
 * its value out of an InstanceStatus, so a single loop writes them. The drop causes need an extra
 * label and get a loop of their own. Labels gives an instance the same station labels in both
 * loops, and Head opens each family.
 */
#include "tools/proxy_status/prometheus_text.h"

#include <cstdint>

namespace {

// One row of the table below. The name, type and help reach the output unescaped, so they must
// hold no backslash or line feed.
struct Family {
  const char* name;
  const char* type;
  const char* help;
  // The sample of one instance; a family of the drop causes has one per cause instead.
  std::uint64_t (*value)(const InstanceStatus&);
};

// A new row is enough to export another field; rows are written in this order. The lambdas must
// capture nothing, or they would not convert to the plain function pointer.
const Family kFamilies[] = {
    {"taveloproxy_router_to_tavelo_messages_total", "counter", "Router messages sent whole to Tavelo.",
     [](const InstanceStatus& s) { return s.routerToTaveloMessages; }},
    {"taveloproxy_router_to_tavelo_bytes_total", "counter", "Bytes of the router messages sent whole to Tavelo.",
     [](const InstanceStatus& s) { return s.routerToTaveloBytes; }},
    {"taveloproxy_tavelo_to_router_messages_total", "counter", "Tavelo messages submitted to the router.",
     [](const InstanceStatus& s) { return s.taveloToRouterMessages; }},
    {"taveloproxy_tavelo_to_router_bytes_total", "counter", "Bytes of the Tavelo messages submitted to the router.",
     [](const InstanceStatus& s) { return s.taveloToRouterBytes; }},
    {"taveloproxy_reports_without_member_total", "counter",
     "Report lines told while no Error Monitor membership stood.",
     [](const InstanceStatus& s) { return s.reportsWithoutMember; }},
    {"taveloproxy_tavelo_unacknowledged_bytes_total", "counter",
     "Bytes sent on connections to Tavelo that were lost before Tavelo acknowledged them.",
     [](const InstanceStatus& s) { return s.taveloUnacknowledgedBytes; }},
    {"taveloproxy_tavelo_reconnects_total", "counter", "Successful reconnects to Tavelo.",
     [](const InstanceStatus& s) { return s.taveloReconnects; }},
    {"taveloproxy_heartbeats_sent_total", "counter", "Heartbeats sent whole to Tavelo.",
     [](const InstanceStatus& s) { return s.heartbeatsSent; }},
    {"taveloproxy_bus_reconnects_total", "counter", "Reconnects to the bus.",
     [](const InstanceStatus& s) { return s.busReconnects; }},
    {"taveloproxy_tavelo_link_connected", "gauge", "1 while the link to Tavelo is connected, else 0.",
     [](const InstanceStatus& s) { return static_cast<std::uint64_t>(s.linkState == "connected" ? 1 : 0); }},
};

constexpr const char* kDroppedFamily = "taveloproxy_dropped_total";

// The values come from the replies, so each one goes through PrometheusLabelValue. The braces are
// left to the caller, which lets the drop samples append their cause.
std::string Labels(const InstanceStatus& s) {
  return "host=" + PrometheusLabelValue(s.host) + ",corvale_root=" + PrometheusLabelValue(s.corvaleRoot) +
         ",process_id=" + PrometheusLabelValue(s.processId) + ",pid=" + PrometheusLabelValue(s.pid);
}

void Head(std::string& out, const char* name, const char* type, const char* help) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

}  // namespace

std::string PrometheusLabelValue(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string PrometheusText(const std::vector<InstanceStatus>& instances) {
  std::string out;
  Head(out, "taveloproxy_instances_answered", "gauge", "TaveloProxy instances that answered the status request.");
  // Instances without status data count here too, though the loops below skip them; two answers of
  // which one has no data give 2 here and one sample per family.
  out += "taveloproxy_instances_answered " + std::to_string(instances.size()) + "\n";
  // Families outside, instances inside: the format wants all samples of a family in one group
  // below its head.
  for (const Family& family : kFamilies) {
    Head(out, family.name, family.type, family.help);
    for (const InstanceStatus& s : instances) {
      if (!s.hasData) continue;
      out += std::string(family.name) + "{" + Labels(s) + "} " + std::to_string(family.value(s)) + "\n";
    }
  }
  Head(out, kDroppedFamily, "counter", "Messages and report lines dropped, by cause.");
  for (const InstanceStatus& s : instances) {
    if (!s.hasData) continue;
    // Causes that stand at zero are written too, so a series exists before its first drop.
    for (std::size_t i = 0; i < kDropCauseCount; ++i) {
      out += std::string(kDroppedFamily) + "{" + Labels(s) + ",cause=\"" + kDropCauses[i] + "\"} " +
             std::to_string(s.dropped[i]) + "\n";
    }
  }
  return out;
}
