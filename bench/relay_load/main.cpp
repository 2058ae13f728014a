// relay-load: the real taveloproxy (offscreen, full logging, an Error Monitor answering)
// against raw-relay (the same two hops, the same libraries, the same 26 subscriptions, nothing
// else) and against the bus alone (a publisher to a subscriber through the same kind of
// server: the most the two hops could carry), in one run on the same cores. For each
// direction and size: the rate at saturation (several samples, taken in turn from the three,
// the median shown), the latency at 1,000, 10,000 and 50,000 messages a second, CPU per
// 100,000 messages of the relay and of the nats-server, resident memory over the rate
// phase; both directions at full speed at once; the rates again on two CPUs only; then a
// burst from the router's side, a standard-output reader that pauses, and a Tavelo that
// stops reading. Prints one Markdown table with the ratios and the targets. Exit status: 1
// when any message was lost, duplicated, reordered or corrupted; 3 when a target was missed
// (not with --quick, which checks correctness only); 2 when the run could not be made.
// See bench/README.md.
#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/relay_load/load_figures.h"
#include "bench/relay_load/network_namespace.h"
#include "tests/support/nats_server_fixture.h"

namespace {

using namespace relay_load;

struct Options {
  bool quick = false;
  bool privateNetwork = true;
  std::string binDir = TAVELO_BIN_DIR;
  std::string cpus;
  std::string twoCpus;  // empty: the first two of the CPUs in use; "none": no such section
  std::string perfPrefix;
  std::uint64_t smallMessages = 1'000'000;
  std::uint64_t largeMessages = 100'000;
  int samples = 3;
  double latencySeconds = 4;
  std::uint64_t burstMessages = 200'000;
  std::uint64_t stallMessages = 300'000;
  double pauseRunSeconds = 6;
  double pauseSeconds = 3;
};

const char* kUsage =
    "usage: relay-load [--quick] [--messages N] [--large-messages N] [--samples N] [--latency-seconds S]\n"
    "                  [--burst N] [--stall N] [--cpus LIST] [--two-cpus LIST|none] [--perf PREFIX]\n"
    "                  [--bin DIR] [--no-netns]\n"
    "  --quick            a short run for correctness (a smoke test): fewer messages in every phase;\n"
    "                     the targets are shown but do not set the exit status\n"
    "  --messages N       small messages per rate sample (1000000); --large-messages: 9583-byte ones\n"
    "  --samples N        rate samples of each relay and case, the median shown (3)\n"
    "  --latency-seconds  how long each paced latency phase runs (4)\n"
    "  --cpus LIST        run everything (this program and its children) on these CPUs, e.g. 0-3\n"
    "  --two-cpus LIST    the two CPUs of the section on two CPUs (the first two in use), or none\n"
    "  --perf PREFIX      perf record -g each relay in each rate sample into PREFIX-<relay>-<size>.data\n"
    "                     and in both ways at once into PREFIX-<relay>-both.data\n"
    "  --no-netns         stay in this network namespace (ports 3940 and 23743 must be free)\n"
    "exit status: 0 all well, 1 a message lost, duplicated, reordered or corrupt, 2 no run,\n"
    "             3 a target missed (not with --quick)\n";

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
    std::uint64_t n = 0;
    if (arg == "--quick") {
      o.quick = true;
      o.smallMessages = 20'000;
      o.largeMessages = 2'000;
      o.samples = 1;
      o.latencySeconds = 0.5;
      o.burstMessages = 20'000;
      o.stallMessages = 100'000;
      o.pauseRunSeconds = 5;
    } else if (arg == "--no-netns") {
      o.privateNetwork = false;
    } else if (arg == "--messages") {
      ok = number(o.smallMessages);
    } else if (arg == "--large-messages") {
      ok = number(o.largeMessages);
    } else if (arg == "--samples") {
      ok = number(n);
      o.samples = static_cast<int>(n);
    } else if (arg == "--latency-seconds") {
      auto v = value();
      ok = v.has_value() && (o.latencySeconds = std::stod(*v)) > 0;
    } else if (arg == "--burst") {
      ok = number(o.burstMessages);
    } else if (arg == "--stall") {
      ok = number(o.stallMessages);
    } else if (arg == "--cpus" || arg == "--two-cpus" || arg == "--perf" || arg == "--bin") {
      auto v = value();
      ok = v.has_value();
      if (ok) (arg == "--cpus" ? o.cpus : arg == "--two-cpus" ? o.twoCpus : arg == "--perf" ? o.perfPrefix : o.binDir) = *v;
    } else {
      ok = false;
    }
    if (!ok) return std::nullopt;
  }
  return o;
}

std::optional<cpu_set_t> ParseCpuList(const std::string& list) {
  cpu_set_t set;
  CPU_ZERO(&set);
  try {
    for (std::size_t at = 0; at < list.size();) {
      std::size_t comma = list.find(',', at);
      if (comma == std::string::npos) comma = list.size();
      const std::string item = list.substr(at, comma - at);
      const std::size_t dash = item.find('-');
      const int first = std::stoi(item.substr(0, dash));
      const int last = dash == std::string::npos ? first : std::stoi(item.substr(dash + 1));
      for (int cpu = first; cpu <= last && cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &set);
      at = comma + 1;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (CPU_COUNT(&set) == 0) return std::nullopt;
  return set;
}

// Every thread of this process (the bus client's own among them) and every child started
// from now on runs on set.
bool PinProcess(const cpu_set_t& set) {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return false;
  bool ok = true;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    ok = sched_setaffinity(static_cast<pid_t>(std::atoi(entry->d_name)), sizeof set, &set) == 0 && ok;
  }
  closedir(tasks);
  return ok;
}

cpu_set_t CpusInUse() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  return set;
}

std::string FirstTwoCpus(const cpu_set_t& set) {
  std::string list;
  int found = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && found < 2; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    list += (found++ ? "," : "") + std::to_string(cpu);
  }
  return found == 2 ? list : "";
}

// The machine's load average over the last minute; -1 when it cannot be read.
double LoadAverage() {
  std::ifstream file("/proc/loadavg");
  double load = -1;
  file >> load;
  return load;
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc);
  return text;
}

// The three stations measured side by side; the raw relay on ports of its own, so that it
// can stay up beside the proxy and the rate samples of the three take turns.
struct Stations {
  std::unique_ptr<CStation> proxy, raw, bus;
  std::vector<CStation*> All() const { return {bus.get(), raw.get(), proxy.get()}; }
};

Stations StartStations(const Options& o) {
  Stations s;
  StationOptions so;
  so.binDir = o.binDir;
  so.perfPrefix = o.perfPrefix;
  so.relay = RelayKind::kBusAlone;
  s.bus = std::make_unique<CStation>(so);
  so.relay = RelayKind::kRawRelay;
  so.taveloPort = test_support::PickFreeLoopbackPort();
  so.listenPort = test_support::PickFreeLoopbackPort();
  s.raw = std::make_unique<CStation>(so);
  so.relay = RelayKind::kProxy;
  so.taveloPort = StationOptions{}.taveloPort;
  so.listenPort = StationOptions{}.listenPort;
  s.proxy = std::make_unique<CStation>(so);
  for (CStation* station : s.All()) station->StartRelay(true);
  return s;
}

RelayFigures& FiguresOf(RunFigures& run, const CStation& station) {
  return station.IsBusAlone() ? run.bus : station.IsProxy() ? run.proxy : run.raw;
}

// The sample of median rate, with the memory from before the first sample to after the last.
SaturationFigures Median(std::vector<SaturationFigures> samples) {
  const double before = samples.front().rssBeforeMb;
  const double after = samples.back().rssAfterMb;
  std::uint64_t messages = 0;
  for (const SaturationFigures& s : samples) messages += s.messages;
  std::sort(samples.begin(), samples.end(), [](const auto& a, const auto& b) { return a.rate < b.rate; });
  SaturationFigures median = samples[samples.size() / 2];
  median.rssBeforeMb = before;
  median.rssAfterMb = after;
  median.messages = messages;
  return median;
}

// Rate samples of each case, the stations in turn, so that a change in the machine's load
// falls on all three alike. Returns the median of each case for each station of s.All(); the
// samples' rates go into run when it is given.
std::vector<std::vector<SaturationFigures>> MeasureRates(const Stations& s, const Options& o,
                                                         const std::vector<std::size_t>& cases, RunFigures* run) {
  const std::vector<CStation*> all = s.All();
  std::vector<std::vector<SaturationFigures>> medians(all.size());
  for (const std::size_t c : cases) {
    const std::uint64_t count = IsLarge(c) ? o.largeMessages : o.smallMessages;
    std::vector<std::vector<SaturationFigures>> samples(all.size());
    for (int rep = 0; rep < o.samples; ++rep) {
      for (std::size_t k = 0; k < all.size(); ++k) {
        samples[k].push_back(all[k]->Saturate(kCases[c], count));
        if (run != nullptr) FiguresOf(*run, *all[k]).rateSamples[c].push_back(samples[k].back().rate);
      }
    }
    for (std::size_t k = 0; k < all.size(); ++k) medians[k].push_back(Median(samples[k]));
  }
  return medians;
}

void MeasureLatency(RelayFigures& f, CStation& station, const Options& o) {
  for (std::size_t c = 0; c < kCaseCount; ++c) {
    for (std::size_t r = 0; r < kRateCount; ++r) {
      if (IsLarge(c) && r > 0) continue;
      const auto count = std::max<std::uint64_t>(100, static_cast<std::uint64_t>(kLatencyRates[r] * o.latencySeconds));
      f.latency[c][r] = station.Latency(kCases[c], count, kLatencyRates[r]);
    }
  }
}

void MeasureRelayOnly(RelayFigures& f, CStation& station, const Options& o) {
  f.relayed = true;
  f.burst = station.Burst(kCases[kSmallToTavelo].kind, o.burstMessages);
  f.pause = station.PausedOutput(kCases[kSmallToTavelo].kind, kCases[kSmallToRouter].kind, 1000, o.pauseRunSeconds,
                                 o.pauseSeconds);
  f.monitorReports = station.MonitorReports();
  f.stop = station.StopRelay();
  std::fprintf(stderr, "relay-load: %s: Tavelo not reading\n", station.Name());
  station.StartRelay(false);
  f.stall = station.Stall(kCases[1].kind, o.stallMessages);
}

void Measure(RunFigures& run, const Options& o, std::vector<std::string>& failures) {
  const Stations s = StartStations(o);
  std::fprintf(stderr, "relay-load: rate phases, %d sample(s) of each relay in turn\n", o.samples);
  const std::vector<std::size_t> cases{0, 1, 2, 3};
  const auto medians = MeasureRates(s, o, cases, &run);
  for (std::size_t k = 0; k < s.All().size(); ++k) {
    for (std::size_t i = 0; i < cases.size(); ++i) FiguresOf(run, *s.All()[k]).saturation[cases[i]] = medians[k][i];
  }
  const std::uint64_t bothCount = o.smallMessages;
  for (CStation* station : s.All()) {
    std::fprintf(stderr, "relay-load: %s: both ways at once, latency phases\n", station->Name());
    RelayFigures& f = FiguresOf(run, *station);
    f.bothWays = station->BothWays(kCases[kSmallToTavelo], kCases[kSmallToRouter], bothCount);
    MeasureLatency(f, *station, o);
  }
  for (CStation* station : {s.raw.get(), s.proxy.get()}) {
    std::fprintf(stderr, "relay-load: %s: burst, paused output\n", station->Name());
    MeasureRelayOnly(FiguresOf(run, *station), *station, o);
  }
  for (CStation* station : s.All()) failures.insert(failures.end(), station->Failures().begin(), station->Failures().end());
}

// The two smallest cases again with everything (this program's threads, the relays, the
// servers) on two CPUs; afterwards the CPUs of before.
bool MeasureOnTwoCpus(RunFigures& run, const Options& o, std::vector<std::string>& failures) {
  const cpu_set_t before = CpusInUse();
  const std::optional<cpu_set_t> two = ParseCpuList(run.twoCpuList);
  if (!two || CPU_COUNT(&*two) != 2 || !PinProcess(*two)) return false;
  std::fprintf(stderr, "relay-load: on CPUs %s only: rate phases\n", run.twoCpuList.c_str());
  {
    const Stations s = StartStations(o);
    const auto medians = MeasureRates(s, o, {kSmallToTavelo, kSmallToRouter}, nullptr);
    for (std::size_t k = 0; k < s.All().size(); ++k) {
      for (std::size_t i = 0; i < 2; ++i) FiguresOf(run, *s.All()[k]).twoCpus[i] = medians[k][i];
    }
    for (CStation* station : s.All()) failures.insert(failures.end(), station->Failures().begin(), station->Failures().end());
  }
  PinProcess(before);
  return true;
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
  if (!o.cpus.empty()) {
    const std::optional<cpu_set_t> set = ParseCpuList(o.cpus);
    if (!set || !PinProcess(*set)) {
      std::fprintf(stderr, "relay-load: cannot run on CPUs %s\n", o.cpus.c_str());
      return 2;
    }
  }
  for (std::uint16_t port : {std::uint16_t{3940}, std::uint16_t{23743}}) {
    if (test_support::LoopbackPortAccepts(port)) {
      std::fprintf(stderr, "relay-load: port %u on 127.0.0.1 is in use by another program\n", port);
      return 2;
    }
  }

  const std::string started = UtcNow();
  const double loadAtStart = LoadAverage();
  std::vector<std::string> failures;
  RunFigures run;
  run.quick = o.quick;
  run.twoCpuList = o.twoCpus == "none" ? "" : o.twoCpus.empty() ? FirstTwoCpus(CpusInUse()) : o.twoCpus;
  try {
    Measure(run, o, failures);
    if (!run.twoCpuList.empty() && !MeasureOnTwoCpus(run, o, failures)) {
      std::fprintf(stderr, "relay-load: cannot run on the two CPUs %s\n", run.twoCpuList.c_str());
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "relay-load: %s\n", e.what());
    return 2;
  }

  const cpu_set_t inUse = CpusInUse();
  std::printf("relay-load%s: %s, load average %.1f at the start and %.1f at the end; %ld CPUs online, %d in use; "
              "%llu small / %llu large messages per rate sample, %d sample(s); latency phases of %.1f s\n\n",
              o.quick ? " --quick" : "", started.c_str(), loadAtStart, LoadAverage(), sysconf(_SC_NPROCESSORS_ONLN),
              CPU_COUNT(&inUse),
              static_cast<unsigned long long>(o.smallMessages), static_cast<unsigned long long>(o.largeMessages),
              o.samples, o.latencySeconds);
  const std::vector<std::string> missed = PrintTable(run);
  if (!missed.empty()) {
    std::printf("\nTARGETS MISSED%s:\n", o.quick ? " (a quick run: not counted)" : "");
    for (const std::string& m : missed) std::printf("  %s\n", m.c_str());
  }
  if (!failures.empty()) {
    std::printf("\nLOST, DUPLICATED, REORDERED OR CORRUPT MESSAGES:\n");
    for (const std::string& f : failures) std::printf("  %s\n", f.c_str());
    return 1;
  }
  std::printf("\nevery message arrived once, whole and in order\n");
  if (!missed.empty() && !o.quick) return 3;
  return 0;
}
