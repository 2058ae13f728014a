// relay-load: the real taveloproxy (offscreen, full logging, an Error Monitor answering)
// against raw-relay (the same two hops, the same libraries, nothing else), in one run on the
// same cores. For each direction and size: the rate at saturation, the latency at 1,000
// messages a second, CPU per 100,000 messages of the relay and of the nats-server, resident
// memory over the rate phase; then a burst from the router's side, a standard-output reader
// that pauses, and a Tavelo that stops reading. Prints one table with the ratios; exits 1
// when any message was lost, duplicated, reordered or corrupted. See bench/README.md.
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bench/relay_load/network_namespace.h"
#include "bench/relay_load/station.h"
#include "tests/support/nats_server_fixture.h"
#include "wire/message_catalog.h"

namespace {

using namespace relay_load;

// A message that the proxy relays as it is, with the layout size of the catalogue.
constexpr FlowKind Relayed(MessageSide side, std::uint16_t id, const char* name) {
  const MessageCatalogEntry* entry = FindMessage(side, id);
  return {id, entry->layoutSize, name};
}
constexpr bool IsRelayed(MessageSide side, std::uint16_t id) {
  const MessageCatalogEntry* entry = FindMessage(side, id);
  return entry != nullptr && (entry->handling == MessageHandling::kPassOn || entry->handling == MessageHandling::kForward);
}
static_assert(IsRelayed(MessageSide::kFromRouter, C_MSG_ID_SCENARIO_RUN_STATE_UPDATE) &&
              IsRelayed(MessageSide::kFromRouter, C_MSG_ID_FAULT_ACTIVITY_UPDATE) &&
              IsRelayed(MessageSide::kFromTavelo, C_MSG_ID_TRAINING_INITIATED_RESPONSE) &&
              IsRelayed(MessageSide::kFromTavelo, C_MSG_ID_MCS_VLF_RX_STATUS_6807));

// The smallest and the largest of each direction.
constexpr Case kCases[] = {
    {Direction::kToTavelo,
     Relayed(MessageSide::kFromRouter, C_MSG_ID_SCENARIO_RUN_STATE_UPDATE, "router->Tavelo 0x6123 4 B")},
    {Direction::kToTavelo,
     Relayed(MessageSide::kFromRouter, C_MSG_ID_FAULT_ACTIVITY_UPDATE, "router->Tavelo 0x6205 144 B")},
    {Direction::kToRouter,
     Relayed(MessageSide::kFromTavelo, C_MSG_ID_TRAINING_INITIATED_RESPONSE, "Tavelo->router 0x6101 6 B")},
    {Direction::kToRouter,
     Relayed(MessageSide::kFromTavelo, C_MSG_ID_MCS_VLF_RX_STATUS_6807, "Tavelo->router 0x6807 9583 B")},
};
static_assert(kCases[0].kind.size == 4 && kCases[1].kind.size == 144 && kCases[2].kind.size == 6 &&
              kCases[3].kind.size == 9583);
constexpr std::size_t kCaseCount = std::size(kCases);

struct Options {
  bool quick = false;
  bool privateNetwork = true;
  std::string binDir = TAVELO_BIN_DIR;
  std::string cpus;
  std::string perfPrefix;
  std::uint64_t smallMessages = 1'000'000;
  std::uint64_t largeMessages = 100'000;
  std::uint64_t latencyMessages = 10'000;
  std::uint64_t burstMessages = 200'000;
  std::uint64_t stallMessages = 300'000;
  double pauseRunSeconds = 6;
  double pauseSeconds = 3;
};

struct Figures {
  SaturationFigures saturation[kCaseCount];
  LatencyFigures latency[kCaseCount];
  BurstFigures burst;
  std::vector<PauseFigures> pause;
  CRelayProcess::StopResult stop;
  StallFigures stall;
  std::uint64_t monitorReports = 0;
};

const char* kUsage =
    "usage: relay-load [--quick] [--messages N] [--large-messages N] [--latency-messages N]\n"
    "                  [--burst N] [--stall N] [--cpus LIST] [--perf PREFIX] [--bin DIR] [--no-netns]\n"
    "  --quick        a short run (a smoke test): fewer messages in every phase\n"
    "  --cpus LIST    run everything (this program and its children) on these CPUs, e.g. 0-3\n"
    "  --perf PREFIX  perf record -g each relay in each rate phase into PREFIX-<relay>-<size>.data\n"
    "  --no-netns     stay in this network namespace (ports 3940 and 23743 must be free)\n";

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    auto number = [&](std::uint64_t& out) {
      auto v = value();
      if (!v) return false;
      out = std::stoull(*v);
      return out > 0;
    };
    bool ok = true;
    if (arg == "--quick") {
      o.quick = true;
      o.smallMessages = 20'000;
      o.largeMessages = 2'000;
      o.latencyMessages = 1'000;
      o.burstMessages = 20'000;
      o.stallMessages = 100'000;
      o.pauseRunSeconds = 5;
    } else if (arg == "--no-netns") {
      o.privateNetwork = false;
    } else if (arg == "--messages") {
      ok = number(o.smallMessages);
    } else if (arg == "--large-messages") {
      ok = number(o.largeMessages);
    } else if (arg == "--latency-messages") {
      ok = number(o.latencyMessages);
    } else if (arg == "--burst") {
      ok = number(o.burstMessages);
    } else if (arg == "--stall") {
      ok = number(o.stallMessages);
    } else if (arg == "--cpus" || arg == "--perf" || arg == "--bin") {
      auto v = value();
      ok = v.has_value();
      if (ok) (arg == "--cpus" ? o.cpus : arg == "--perf" ? o.perfPrefix : o.binDir) = *v;
    } else {
      ok = false;
    }
    if (!ok) return std::nullopt;
  }
  return o;
}

bool PinToCpus(const std::string& list) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (std::size_t at = 0; at < list.size();) {
    std::size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    const std::string item = list.substr(at, comma - at);
    const std::size_t dash = item.find('-');
    const int first = std::stoi(item.substr(0, dash));
    const int last = dash == std::string::npos ? first : std::stoi(item.substr(dash + 1));
    for (int cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &set);
    at = comma + 1;
  }
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

int CpusAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  return CPU_COUNT(&set);
}

Figures Measure(bool proxy, const Options& o, std::vector<std::string>& failures) {
  Figures f;
  StationOptions so;
  so.proxy = proxy;
  so.binDir = o.binDir;
  so.perfPrefix = o.perfPrefix;
  CStation station(so);
  std::fprintf(stderr, "relay-load: %s: rate phases\n", station.Name());
  station.StartRelay(true);
  for (std::size_t i = 0; i < kCaseCount; ++i) {
    const std::uint64_t count = kCases[i].kind.size > 1000 ? o.largeMessages : o.smallMessages;
    f.saturation[i] = station.Saturate(kCases[i], count);
  }
  std::fprintf(stderr, "relay-load: %s: latency phases\n", station.Name());
  for (std::size_t i = 0; i < kCaseCount; ++i) f.latency[i] = station.Latency(kCases[i], o.latencyMessages, 1000);
  std::fprintf(stderr, "relay-load: %s: burst, paused output\n", station.Name());
  f.burst = station.Burst(kCases[0].kind, o.burstMessages);
  f.pause = station.PausedOutput(kCases[0].kind, kCases[2].kind, 1000, o.pauseRunSeconds, o.pauseSeconds);
  f.monitorReports = station.MonitorReports();
  f.stop = station.StopRelay();
  std::fprintf(stderr, "relay-load: %s: Tavelo not reading\n", station.Name());
  station.StartRelay(false);
  f.stall = station.Stall(kCases[1].kind, o.stallMessages);
  failures.insert(failures.end(), station.Failures().begin(), station.Failures().end());
  return f;
}

std::string Num(double v, int decimals = 0) {
  if (v < 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

std::string Signed(double v, int decimals = 1) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.*f", decimals, v);
  return text;
}

std::string Ratio(double proxy, double raw) {
  if (raw <= 0 || proxy < 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", proxy / raw);
  return text;
}

void Row(const std::string& what, const std::string& proxy, const std::string& raw, const std::string& ratio,
         const std::string& target = "", std::optional<bool> met = std::nullopt) {
  std::printf("| %-50s | %14s | %14s | %9s | %-24s |\n", what.c_str(), proxy.c_str(), raw.c_str(), ratio.c_str(),
              (target + (met ? (*met ? " ok" : " MISSED") : "")).c_str());
}

std::string StopText(const CRelayProcess::StopResult& stop) {
  if (!stop.ended) return "none in " + Num(stop.seconds, 1) + " s";
  return "exit " + std::to_string(stop.status) + ", " + Num(stop.seconds, 2) + " s";
}

void PrintTable(const Figures& p, const Figures& r) {
  std::printf("| %-50s | %14s | %14s | %9s | %-24s |\n", "figure", "taveloproxy", "raw-relay", "proxy/raw",
              "target");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(52, '-').c_str(), std::string(16, '-').c_str(),
              std::string(16, '-').c_str(), std::string(11, '-').c_str(), std::string(26, '-').c_str());
  for (std::size_t i = 0; i < kCaseCount; ++i) {
    const std::string name = kCases[i].kind.name;
    const SaturationFigures& ps = p.saturation[i];
    const SaturationFigures& rs = r.saturation[i];
    const bool large = kCases[i].kind.size > 1000;
    const double rateTarget = large ? 0.9 : 0.6;
    Row(name + ": msg/s at saturation", Num(ps.rate), Num(rs.rate), Ratio(ps.rate, rs.rate),
        ">= " + Num(rateTarget, 1), rs.rate > 0 && ps.rate / rs.rate >= rateTarget);
    Row("  CPU s per 100k, relay", Num(ps.relayCpu100k, 2), Num(rs.relayCpu100k, 2),
        Ratio(ps.relayCpu100k, rs.relayCpu100k), "<= 3", rs.relayCpu100k > 0 && ps.relayCpu100k <= 3 * rs.relayCpu100k);
    Row("  CPU s per 100k, nats-server", Num(ps.serverCpu100k, 2), Num(rs.serverCpu100k, 2),
        Ratio(ps.serverCpu100k, rs.serverCpu100k));
    const double pGrowth = ps.rssAfterMb - ps.rssBeforeMb;
    // A relay that gives back memory it kept from the phase before shrinks during this one;
    // that is no growth of this phase's own, so it counts as none.
    const double rGrowth = std::max(rs.rssAfterMb - rs.rssBeforeMb, 0.0);
    Row("  RSS MB before -> after " + std::to_string(ps.messages / 1000) + "k",
        Num(ps.rssBeforeMb, 1) + " -> " + Num(ps.rssAfterMb, 1), Num(rs.rssBeforeMb, 1) + " -> " + Num(rs.rssAfterMb, 1),
        Signed(pGrowth - rGrowth) + " MB", "growth <= raw + 16 MB", pGrowth <= rGrowth + 16);
    const LatencyFigures& pl = p.latency[i];
    const LatencyFigures& rl = r.latency[i];
    Row("  latency us at 1000/s: p50", Num(pl.p50), Num(rl.p50), Ratio(pl.p50, rl.p50));
    Row("  latency us at 1000/s: p99", Num(pl.p99), Num(rl.p99), Ratio(pl.p99, rl.p99), "added <= 300 us",
        pl.p99 >= 0 && rl.p99 >= 0 && pl.p99 - rl.p99 <= 300);
    Row("  latency us at 1000/s: p99.9", Num(pl.p999), Num(rl.p999), Ratio(pl.p999, rl.p999));
  }
  Row("burst " + std::to_string(p.burst.sent / 1000) + "k router->Tavelo 0x6123: lost",
      std::to_string(p.burst.lost), std::to_string(r.burst.lost), "", "0", p.burst.lost == 0);
  Row("  burst: seconds to the last arrival", Num(p.burst.seconds, 2), Num(r.burst.seconds, 2),
      Ratio(p.burst.seconds, r.burst.seconds));
  const char* pauseNames[] = {"stdout paused 3 s: router->Tavelo within 100 ms",
                              "stdout paused 3 s: Tavelo->router within 100 ms"};
  for (std::size_t d = 0; d < 2 && d < p.pause.size() && d < r.pause.size(); ++d) {
    const PauseFigures& pp = p.pause[d];
    const PauseFigures& rp = r.pause[d];
    Row(pauseNames[d], std::to_string(pp.relayedWithin100ms) + "/" + std::to_string(pp.sentDuringPause),
        std::to_string(rp.relayedWithin100ms) + "/" + std::to_string(rp.sentDuringPause), "", "all",
        pp.relayedWithin100ms == pp.sentDuringPause);
    Row("  longest latency in the pause, ms", Num(pp.maxLatencyMs, 1), Num(rp.maxLatencyMs, 1),
        Ratio(pp.maxLatencyMs, rp.maxLatencyMs));
  }
  Row("SIGTERM, link up", StopText(p.stop), StopText(r.stop), "", "exit 0 within 3 s",
      p.stop.ended && p.stop.status == 0 && p.stop.seconds <= 3);
  Row("Tavelo not reading: SIGTERM", StopText(p.stall.stop), StopText(r.stall.stop), "", "exit 0 within 3 s",
      p.stall.stop.ended && p.stall.stop.status == 0 && p.stall.stop.seconds <= 3);
  const double pStall = p.stall.rssAfterMb - p.stall.rssBeforeMb;
  const double rStall = r.stall.rssAfterMb - r.stall.rssBeforeMb;
  Row("Tavelo not reading: RSS MB growth, " + std::to_string(p.stall.published / 1000) + "k 0x6205",
      Signed(pStall), Signed(rStall), Signed(pStall - rStall) + " MB", "bounded");
  Row("Error Monitor reports received", std::to_string(p.monitorReports), std::to_string(r.monitorReports), "");
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const Options& o = *options;
  if (o.privateNetwork && !EnterPrivateNetwork()) {
    std::fprintf(stderr, "relay-load: no private network namespace (%s); using this one\n", std::strerror(errno));
  }
  if (!o.cpus.empty() && !PinToCpus(o.cpus)) {
    std::fprintf(stderr, "relay-load: cannot run on CPUs %s\n", o.cpus.c_str());
    return 2;
  }
  for (std::uint16_t port : {std::uint16_t{3940}, std::uint16_t{23743}}) {
    if (test_support::LoopbackPortAccepts(port)) {
      std::fprintf(stderr, "relay-load: port %u on 127.0.0.1 is in use by another program\n", port);
      return 2;
    }
  }

  std::vector<std::string> failures;
  Figures raw, proxy;
  try {
    raw = Measure(false, o, failures);
    proxy = Measure(true, o, failures);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "relay-load: %s\n", e.what());
    return 2;
  }

  std::printf("relay-load%s: %ld CPUs online, %d in use; %llu small / %llu large messages per rate phase\n\n",
              o.quick ? " --quick" : "", sysconf(_SC_NPROCESSORS_ONLN), CpusAvailable(),
              static_cast<unsigned long long>(o.smallMessages), static_cast<unsigned long long>(o.largeMessages));
  PrintTable(proxy, raw);
  if (!failures.empty()) {
    std::printf("\nLOST, DUPLICATED, REORDERED OR CORRUPT MESSAGES:\n");
    for (const std::string& f : failures) std::printf("  %s\n", f.c_str());
    return 1;
  }
  std::printf("\nevery message arrived once, whole and in order\n");
  return 0;
}
