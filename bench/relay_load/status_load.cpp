// status-load: the real taveloproxy relaying at full speed while a client asks for its
// status on the bus every 20 ms: how long the answers take, and the relay's rate with the
// polling against its rate without, in the same run (pairs of runs in turn, so that the
// machine's drift falls on both). See bench/README.md.
//   status-load [--quick] [--pairs N] [--messages N] [--no-netns]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bench/relay_load/network_namespace.h"
#include "bench/relay_load/station.h"
#include "bench/relay_load/status_poller.h"
#include "tests/support/nats_server_fixture.h"
#include "wire/message_catalog.h"

namespace {

using namespace relay_load;

// Used for the pollers and for the heading, so both follow a change here.
constexpr std::chrono::milliseconds kPollInterval{20};

FlowKind Relayed(MessageSide side, std::uint16_t id, const char* name) {
  return {id, FindMessage(side, id)->layoutSize, name};
}

struct Options {
  bool privateNetwork = true;
  int pairs = 5;
  std::uint64_t messages = 300'000;
};

// Reads the arguments from left to right, so a later one overrides an earlier one: --quick --pairs
// 7 gives 7 pairs of 20,000 messages, while --pairs 7 --quick gives 2. An unknown argument, or
// --pairs or --messages with no value after it, gives nullopt.
std::optional<Options> ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      o.pairs = 2;
      o.messages = 20'000;
    } else if (arg == "--no-netns") {
      o.privateNetwork = false;
    } else if ((arg == "--pairs" || arg == "--messages") && i + 1 < argc) {
      // atoll gives 0 for text that does not start with a number, so the check below rejects that
      // as well as zero and negative values.
      const long long value = std::atoll(argv[++i]);
      if (value <= 0) return std::nullopt;
      if (arg == "--pairs") {
        o.pairs = static_cast<int>(value);
      } else {
        o.messages = static_cast<std::uint64_t>(value);
      }
    } else {
      return std::nullopt;
    }
  }
  return o;
}

// Takes a copy, so that sorting leaves the caller's samples in run order. An even count gives the
// upper of the two middle values: the 2 pairs of --quick give index 1, the larger one.
double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) {
    std::fputs("usage: status-load [--quick] [--pairs N] [--messages N] [--no-netns]\n", stderr);
    return 2;
  }
  // Done before the port check, so that the check looks at the namespace the benchmark will run
  // in. A failure here does not end the run.
  if (options->privateNetwork && !EnterPrivateNetwork()) {
    std::fprintf(stderr, "status-load: no private network namespace (%s); using this one\n", std::strerror(errno));
  }
  for (std::uint16_t port : {std::uint16_t{3940}, std::uint16_t{23743}}) {
    if (test_support::LoopbackPortAccepts(port)) {
      std::fprintf(stderr, "status-load: port %u on 127.0.0.1 is in use by another program\n", port);
      return 2;
    }
  }

  const Case cases[] = {
      {Direction::kToTavelo, Relayed(MessageSide::kFromRouter, C_MSG_ID_SCENARIO_RUN_STATE_UPDATE,
                                     "router->Tavelo 0x6123 4 B")},
      {Direction::kToRouter, Relayed(MessageSide::kFromTavelo, C_MSG_ID_TRAINING_INITIATED_RESPONSE,
                                     "Tavelo->router 0x6101 6 B")},
  };
  std::vector<std::string> failures;
  try {
    StationOptions so;
    so.binDir = TAVELO_BIN_DIR;
    CStation station(so);
    station.StartRelay(true);
    std::printf("status-load: %d pairs of %llu messages per direction; status asked every %lld ms\n\n",
                options->pairs, static_cast<unsigned long long>(options->messages),
                static_cast<long long>(kPollInterval.count()));
    std::printf("| %-28s | %12s | %12s | %9s | %8s | %8s | %8s | %10s |\n", "direction", "msg/s quiet",
                "msg/s polled", "polled/q", "answers", "p50 ms", "p99 ms", "max ms");
    for (const Case& c : cases) {
      std::vector<double> quiet, polled, ratios;
      std::vector<double> latencies;
      StatusFigures all;
      for (int pair = 0; pair < options->pairs; ++pair) {
        // The quiet run ends before this pair's poller exists, and Stop below joins the poller's
        // thread before the next quiet run, so no status request of ours falls into a quiet run.
        quiet.push_back(station.Saturate(c, options->messages).rate);
        CStatusPoller poller(station.BusUrl(), kPollInterval);
        poller.Start();
        polled.push_back(station.Saturate(c, options->messages).rate);
        const StatusFigures f = poller.Stop();
        // Each polled rate is divided by the quiet rate of its own pair; the median of these can
        // differ from the ratio of the two printed medians.
        ratios.push_back(quiet.back() > 0 ? polled.back() / quiet.back() : -1);
        all.requests += f.requests;
        all.unanswered += f.unanswered;
        all.p50Ms = std::max(all.p50Ms, f.p50Ms);
        all.p99Ms = std::max(all.p99Ms, f.p99Ms);
        all.maxMs = std::max(all.maxMs, f.maxMs);
      }
      std::printf("| %-28s | %12.0f | %12.0f | %9.3f | %4llu/%-3llu | %8.2f | %8.2f | %10.2f |\n", c.kind.name,
                  Median(quiet), Median(polled), Median(ratios),
                  static_cast<unsigned long long>(all.requests - all.unanswered),
                  static_cast<unsigned long long>(all.requests), all.p50Ms, all.p99Ms, all.maxMs);
    }
    std::printf("\n(p50 and p99 are the worst of the pairs' own; polled/q is the median of the pairs' ratios)\n");
    station.StopRelay();
    failures = station.Failures();
  } catch (const std::exception& e) {
    // Status 2 means that the benchmark could not run or finish; 1 is kept for messages that went
    // wrong.
    std::fprintf(stderr, "status-load: %s\n", e.what());
    return 2;
  }
  if (!failures.empty()) {
    std::printf("\nLOST, DUPLICATED, REORDERED OR CORRUPT MESSAGES:\n");
    for (const std::string& f : failures) std::printf("  %s\n", f.c_str());
    return 1;
  }
  return 0;
}
