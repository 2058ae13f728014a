// What relay-load measures of one relay (the proxy, the raw relay or the bus alone) in one run,
// and the cases it measures: the smallest and the largest message of each direction, with the
// layout sizes of the catalogue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "bench/relay_load/station.h"
#include "wire/message_catalog.h"

namespace relay_load {

// A message that the proxy relays as it is, with the layout size of the catalogue.
constexpr FlowKind Relayed(MessageSide side, std::uint16_t id, const char* name) {
  const MessageCatalogEntry* entry = FindMessage(side, id);
  return {id, entry->layoutSize, name};
}
// Compares values only, so that it folds at compile time in the sanitizer builds too.
constexpr bool IsRelayed(MessageSide side, std::uint16_t id) {
  for (const MessageCatalogEntry& entry : MessageCatalog()) {
    if (entry.side == side && entry.id == id) {
      return entry.handling == MessageHandling::kPassOn || entry.handling == MessageHandling::kForward;
    }
  }
  return false;
}
static_assert(IsRelayed(MessageSide::kFromRouter, C_MSG_ID_SCENARIO_RUN_STATE_UPDATE) &&
              IsRelayed(MessageSide::kFromRouter, C_MSG_ID_FAULT_ACTIVITY_UPDATE) &&
              IsRelayed(MessageSide::kFromTavelo, C_MSG_ID_TRAINING_INITIATED_RESPONSE) &&
              IsRelayed(MessageSide::kFromTavelo, C_MSG_ID_MCS_VLF_RX_STATUS_6807));

inline constexpr Case kCases[] = {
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
inline constexpr std::size_t kCaseCount = std::size(kCases);
// The smallest message of each direction: the two of both ways at once and of the run on two CPUs.
inline constexpr std::size_t kSmallToTavelo = 0;
inline constexpr std::size_t kSmallToRouter = 2;
inline constexpr bool IsLarge(std::size_t c) { return kCases[c].kind.size > 1000; }

// The paced rates of the latency phases; the large message only at the first.
inline constexpr double kLatencyRates[] = {1000, 10000, 50000};
inline constexpr std::size_t kRateCount = std::size(kLatencyRates);

struct RelayFigures {
  // The sample of median rate of each case; its RSS from before the first sample to after
  // the last.
  SaturationFigures saturation[kCaseCount];
  std::vector<double> rateSamples[kCaseCount];
  LatencyFigures latency[kCaseCount][kRateCount];  // -1 where not measured
  BothWaysFigures bothWays;
  SaturationFigures twoCpus[2];  // the two smallest, the median of the samples
  bool relayed = false;          // false for the bus alone: no burst, pause, stop or stall
  BurstFigures burst;
  std::vector<PauseFigures> pause;
  CRelayProcess::StopResult stop;
  StallFigures stall;
  std::uint64_t monitorReports = 0;
};

struct RunFigures {
  RelayFigures proxy, raw, bus;
  std::string twoCpuList;  // empty: not run on two CPUs
  bool quick = false;
};

// Prints the table in Markdown; returns one line for each target missed.
std::vector<std::string> PrintTable(const RunFigures& run);

}  // namespace relay_load
