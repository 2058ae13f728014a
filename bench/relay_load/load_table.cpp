// The table of relay-load: one row per figure, the proxy, the raw relay and the bus alone side by
// side, the proxy's ratios to both, and the target a row has with "ok" or "MISSED".
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench/relay_load/load_figures.h"

namespace relay_load {
namespace {

// What the relay must reach. Rates against the bus alone: the most the two hops could carry.
constexpr double kRateOfBus = 0.45;
// Measured against the raw relay, not the bus: RateRows uses it for the cases IsLarge() accepts.
constexpr double kLargeRateOfRaw = 0.9;
constexpr double kRateBothWays = 0.7;  // of the direction's own rate alone
constexpr double kRateOfBusOnTwoCpus = 0.3;
constexpr double kMostP99Us = 2000;  // at 10,000 and 50,000 a second
// A factor on the raw relay's CPU seconds: at 0.50 s per 100k raw, the proxy may use up to 1.50 s.
constexpr double kMostCpuOfRaw = 3;
constexpr double kMostRssGrowthOverRawMb = 16;

// A negative v counts as no figure and shows as "-", so differences that may fall below zero go
// through Signed instead.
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

// Gives "-" without a positive divisor or with a negative dividend; a dividend of 0 still gives
// "0.00".
std::string Ratio(double a, double b) {
  if (b <= 0 || a < 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", a / b);
  return text;
}

// Rounds to whole thousands, so 123456 becomes "123k" and 400 becomes "0k". The sign is tested
// here first, or a negative figure would read "-k".
std::string Thousands(double v) { return v < 0 ? "-" : Num(v / 1000, 0) + "k"; }

// Empty below two samples, where there is no spread to show; this also keeps the iterators from
// being dereferenced on an empty vector.
std::string Spread(const std::vector<double>& samples) {
  if (samples.size() < 2) return "";
  const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
  return Thousands(*low) + ".." + Thousands(*high);
}

// The status is shown only for a process that ended; otherwise the text carries just the seconds.
std::string StopText(const CRelayProcess::StopResult& stop) {
  if (!stop.ended) return "none in " + Num(stop.seconds, 1) + " s";
  return "exit " + std::to_string(stop.status) + ", " + Num(stop.seconds, 2) + " s";
}

std::string RateName(double perSecond) {
  return perSecond >= 1000 ? Num(perSecond / 1000) + "k/s" : Num(perSecond) + "/s";
}

// Prints each row to standard output as it is added and keeps only the targets missed, in print
// order. Section has to be called before indented rows that carry a target, since their names
// alone do not tell which case they belong to.
class CTable {
 public:
  void Heading() {
    std::printf("| %-52s | %14s | %14s | %14s | %9s | %9s | %-28s |\n", "figure", "taveloproxy", "raw-relay",
                "bus alone", "proxy/bus", "proxy/raw", "target");
    // Each run of dashes is two longer than its column's width (54 for 52), to cover the spaces
    // beside the text; a changed width has to change here, in the heading and in Row.
    std::printf("|%s|%s|%s|%s|%s|%s|%s|\n", std::string(54, '-').c_str(), std::string(16, '-').c_str(),
                std::string(16, '-').c_str(), std::string(16, '-').c_str(), std::string(11, '-').c_str(),
                std::string(11, '-').c_str(), std::string(30, '-').c_str());
  }
  // A row of three figures and the proxy's ratios to the bus alone and to the raw relay.
  void Figures(const std::string& what, double proxy, double raw, double bus, int decimals = 0,
               const std::string& target = "", std::optional<bool> met = std::nullopt) {
    Row(what, Num(proxy, decimals), Num(raw, decimals), Num(bus, decimals), Ratio(proxy, bus), Ratio(proxy, raw),
        target, met);
  }
  // met has three states: true adds "ok", false adds "MISSED" and lists the row, and unset prints
  // the target without a verdict.
  void Row(const std::string& what, const std::string& proxy, const std::string& raw, const std::string& bus,
           const std::string& ofBus, const std::string& ofRaw, const std::string& target = "",
           std::optional<bool> met = std::nullopt) {
    std::printf("| %-52s | %14s | %14s | %14s | %9s | %9s | %-28s |\n", what.c_str(), proxy.c_str(), raw.c_str(),
                bus.c_str(), ofBus.c_str(), ofRaw.c_str(), (target + (met ? (*met ? " ok" : " MISSED") : "")).c_str());
    if (met && !*met) {
      // An indented name loses its indent and gains the section: under section X, "  CPU s per
      // 100k, relay" is listed as "X: CPU s per 100k, relay: <= 3 x raw". The name must hold a
      // non-blank character, as substr throws on npos.
      const std::size_t text = what.find_first_not_of(' ');
      m_missed.push_back((text > 0 ? m_section + ": " + what.substr(text) : what) + ": " + target);
    }
  }
  // The figure that indented rows below belong to, for the list of targets missed.
  void Section(const std::string& name) { m_section = name; }
  std::vector<std::string> Missed() const { return m_missed; }

 private:
  std::vector<std::string> m_missed;
  std::string m_section;
};

// c indexes kCases and the figures of all three stations alike. The section set here also serves
// the indented rows of LatencyRows.
void RateRows(CTable& t, const RunFigures& run, std::size_t c) {
  const std::string name = kCases[c].kind.name;
  const SaturationFigures& ps = run.proxy.saturation[c];
  const SaturationFigures& rs = run.raw.saturation[c];
  const SaturationFigures& bs = run.bus.saturation[c];
  t.Section(name);
  if (IsLarge(c)) {
    // A raw rate of 0 counts as missed, since 0.9 times 0 would let a proxy rate of 0 pass. With
    // raw at 100,000 the proxy needs 90,000.
    t.Figures(name + ": msg/s at saturation", ps.rate, rs.rate, bs.rate, 0, ">= " + Num(kLargeRateOfRaw, 1) + " of raw",
              rs.rate > 0 && ps.rate >= kLargeRateOfRaw * rs.rate);
  } else {
    t.Figures(name + ": msg/s at saturation", ps.rate, rs.rate, bs.rate, 0, ">= " + Num(kRateOfBus, 2) + " of bus",
              bs.rate > 0 && ps.rate >= kRateOfBus * bs.rate);
  }
  if (run.proxy.rateSamples[c].size() > 1) {
    t.Row("  msg/s of the samples, lowest..highest", Spread(run.proxy.rateSamples[c]), Spread(run.raw.rateSamples[c]),
          Spread(run.bus.rateSamples[c]), "", "");
  }
  t.Row("  CPU s per 100k, relay", Num(ps.relayCpu100k, 2), Num(rs.relayCpu100k, 2), "-", "",
        Ratio(ps.relayCpu100k, rs.relayCpu100k), "<= " + Num(kMostCpuOfRaw) + " x raw",
        rs.relayCpu100k > 0 && ps.relayCpu100k <= kMostCpuOfRaw * rs.relayCpu100k);
  t.Figures("  CPU s per 100k, nats-server", ps.serverCpu100k, rs.serverCpu100k, bs.serverCpu100k, 2);
  // Stays signed, so a proxy that shrinks passes. If it goes from 40 to 58 MB and raw from 20 to
  // 24, the growths are 18 and 4: the limit is 20, the row is ok and shows "+14.0 MB".
  const double pGrowth = ps.rssAfterMb - ps.rssBeforeMb;
  // A relay that gives back memory it kept from the phase before shrinks during this one;
  // that is no growth of this phase's own, so it counts as none.
  const double rGrowth = std::max(rs.rssAfterMb - rs.rssBeforeMb, 0.0);
  // The message count is the sum over all samples, as the memory spans them all: three samples of
  // 1,000,000 read "3000k".
  t.Row("  RSS MB before -> after " + std::to_string(ps.messages / 1000) + "k",
        Num(ps.rssBeforeMb, 1) + " -> " + Num(ps.rssAfterMb, 1), Num(rs.rssBeforeMb, 1) + " -> " + Num(rs.rssAfterMb, 1),
        "-", "", Signed(pGrowth - rGrowth) + " MB", "growth <= raw + " + Num(kMostRssGrowthOverRawMb) + " MB",
        pGrowth <= rGrowth + kMostRssGrowthOverRawMb);
}

void LatencyRows(CTable& t, const RunFigures& run, std::size_t c) {
  for (std::size_t r = 0; r < kRateCount; ++r) {
    const LatencyFigures& pl = run.proxy.latency[c][r];
    const LatencyFigures& rl = run.raw.latency[c][r];
    const LatencyFigures& bl = run.bus.latency[c][r];
    // Skips a rate that neither relay has a p50 for; large cases are measured at the first rate
    // only.
    if (pl.p50 < 0 && rl.p50 < 0) continue;
    const std::string at = "  latency us at " + RateName(kLatencyRates[r]) + ": ";
    t.Figures(at + "p50", pl.p50, rl.p50, bl.p50);
    // The p99 limit holds for the higher rates only, so the first rate is shown without a target.
    if (r == 0) {
      t.Figures(at + "p99", pl.p99, rl.p99, bl.p99);
    } else {
      // The test for a negative p99 comes first because a figure of -1 would otherwise meet the
      // upper limit.
      t.Figures(at + "p99", pl.p99, rl.p99, bl.p99, 0, "<= " + Num(kMostP99Us) + " us",
                pl.p99 >= 0 && pl.p99 <= kMostP99Us);
    }
    t.Figures(at + "p99.9", pl.p999, rl.p999, bl.p999);
  }
}

// Each direction is held against its own one-way saturation rate, not the bus: 200,000 alone and
// 150,000 at once give 0.75, which is ok.
void BothWaysRows(CTable& t, const RunFigures& run) {
  for (const std::size_t c : {kSmallToTavelo, kSmallToRouter}) {
    const bool toTavelo = c == kSmallToTavelo;
    auto atOnce = [&](const RelayFigures& f) { return toTavelo ? f.bothWays.toTavelo : f.bothWays.toRouter; };
    const double alone = run.proxy.saturation[c].rate;
    const double both = atOnce(run.proxy);
    t.Figures(std::string("both ways at once: ") + kCases[c].kind.name + " msg/s", both, atOnce(run.raw),
              atOnce(run.bus), 0, ">= " + Num(kRateBothWays, 1) + " of alone (" + Ratio(both, alone) + ")",
              alone > 0 && both >= kRateBothWays * alone);
  }
}

void TwoCpuRows(CTable& t, const RunFigures& run) {
  // The list is empty when the section was turned off or two CPUs could not be found, so the
  // figures were not measured.
  if (run.twoCpuList.empty()) return;
  // twoCpus is indexed by position, not by case: 0 is to Tavelo and 1 to the router, the order in
  // which MeasureOnTwoCpus fills it.
  for (std::size_t i = 0; i < 2; ++i) {
    const std::size_t c = i == 0 ? kSmallToTavelo : kSmallToRouter;
    const SaturationFigures& ps = run.proxy.twoCpus[i];
    const SaturationFigures& bs = run.bus.twoCpus[i];
    t.Figures("CPUs " + run.twoCpuList + " only: " + kCases[c].kind.name + " msg/s", ps.rate, run.raw.twoCpus[i].rate,
              bs.rate, 0, ">= " + Num(kRateOfBusOnTwoCpus, 1) + " of bus",
              bs.rate > 0 && ps.rate >= kRateOfBusOnTwoCpus * bs.rate);
  }
}

void RelayOnlyRows(CTable& t, const RunFigures& run) {
  const RelayFigures& p = run.proxy;
  const RelayFigures& r = run.raw;
  t.Section("burst");
  t.Row("burst " + std::to_string(p.burst.sent / 1000) + "k router->Tavelo 0x6123: lost", std::to_string(p.burst.lost),
        std::to_string(r.burst.lost), "-", "", "", "0", p.burst.lost == 0);
  t.Row("  burst: seconds to the last arrival", Num(p.burst.seconds, 2), Num(r.burst.seconds, 2), "-", "",
        Ratio(p.burst.seconds, r.burst.seconds));
  const char* pauseNames[] = {"stdout paused 3 s: router->Tavelo within 100 ms",
                              "stdout paused 3 s: Tavelo->router within 100 ms"};
  // d picks both the name and the figures, so their orders must agree; a direction that either
  // relay lacks gets no rows.
  for (std::size_t d = 0; d < 2 && d < p.pause.size() && d < r.pause.size(); ++d) {
    const PauseFigures& pp = p.pause[d];
    const PauseFigures& rp = r.pause[d];
    t.Row(pauseNames[d], std::to_string(pp.relayedWithin100ms) + "/" + std::to_string(pp.sentDuringPause),
          std::to_string(rp.relayedWithin100ms) + "/" + std::to_string(rp.sentDuringPause), "-", "", "", "all",
          pp.relayedWithin100ms == pp.sentDuringPause);
    t.Row("  longest latency in the pause, ms", Num(pp.maxLatencyMs, 1), Num(rp.maxLatencyMs, 1), "-", "",
          Ratio(pp.maxLatencyMs, rp.maxLatencyMs));
  }
  // All three conditions count: an exit with 0 after 3.2 s is still a miss.
  t.Row("SIGTERM, link up", StopText(p.stop), StopText(r.stop), "-", "", "", "exit 0 within 3 s",
        p.stop.ended && p.stop.status == 0 && p.stop.seconds <= 3);
  t.Row("Tavelo not reading: SIGTERM", StopText(p.stall.stop), StopText(r.stall.stop), "-", "", "",
        "exit 0 within 3 s", p.stall.stop.ended && p.stall.stop.status == 0 && p.stall.stop.seconds <= 3);
  const double pStall = p.stall.rssAfterMb - p.stall.rssBeforeMb;
  const double rStall = r.stall.rssAfterMb - r.stall.rssBeforeMb;
  // No verdict is passed, so "bounded" is for the reader to judge and cannot enter the list of
  // misses.
  t.Row("Tavelo not reading: RSS MB growth, " + std::to_string(p.stall.published / 1000) + "k 0x6205",
        Signed(pStall), Signed(rStall), "-", "", Signed(pStall - rStall) + " MB", "bounded");
  t.Row("Error Monitor reports received", std::to_string(p.monitorReports), std::to_string(r.monitorReports), "-", "",
        "");
}

}  // namespace

// For each case RateRows has to run before LatencyRows, which relies on its section. The caller
// turns a non-empty result into exit status 3 unless the run is a quick one.
std::vector<std::string> PrintTable(const RunFigures& run) {
  CTable t;
  t.Heading();
  for (std::size_t c = 0; c < kCaseCount; ++c) {
    RateRows(t, run, c);
    LatencyRows(t, run, c);
  }
  BothWaysRows(t, run);
  TwoCpuRows(t, run);
  RelayOnlyRows(t, run);
  return t.Missed();
}

}  // namespace relay_load
