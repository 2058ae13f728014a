// Which messages of a record file a replay sends, and when. Pure: safe from any thread.
//
// A message is sent when it passes every filter given: --id (a pattern of router-tap's), --sender
// (its Corvale-Sender), --from/--to (its "t", both ends included), and its sender is not
// excluded. By default the recorded proxy's own messages are excluded, so that a replay does not
// make a proxy's announcements and replies a second time: the recorded proxy is the sender of the
// file's first PROCESSSTARTUPCOMPLETE announcement (the one message every proxy announces at its
// start). A file recorded after that has none, and nothing is excluded unless named.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/router_record.h"

struct ReplaySelection {
  std::vector<std::string> idPatterns;   // ParseIdPattern's; empty: every ID
  std::vector<std::uint32_t> senders;    // empty: every sender
  std::optional<std::int64_t> fromNs;    // ParseRfc3339Ns's
  std::optional<std::int64_t> toNs;
  bool excludeRecordedProxy = true;      // --exclude-sender none clears it
  std::vector<std::uint32_t> excludedSenders;  // given by --exclude-sender N

  bool NeedsTimes() const { return fromNs.has_value() || toNs.has_value(); }
};

// The message's Corvale-Sender (its first value) in decimal; 0 when missing or unreadable.
std::uint32_t RecordSender(const RouterRecord& record);

// A PROCESSSTARTUPCOMPLETE announcement: what marks its sender as the recorded proxy.
bool IsProxyStartAnnouncement(const RouterRecord& record);

// nullopt when the record can be judged; else why not (a "t" that --from/--to need).
std::optional<std::string> SelectionProblem(const RouterRecord& record, const ReplaySelection& selection);

// Every filter but the excluded senders.
bool PassesFilters(const RouterRecord& record, const ReplaySelection& selection);

// The spacing of a replay: the first message sent at 0, each next one after the recorded gap
// divided by the speed (0: no waits), a wait cut to maxGapNs when given. Offsets are doubles
// until they are known to fit: a replay that would reach past kLongestReplayNs is refused.
class CReplaySchedule {
 public:
  // About 31 years: beyond it a replay is a mistake of speed or of the file, and every offset
  // below it converts to 64-bit nanoseconds exactly enough.
  static constexpr double kLongestReplayNs = 1e18;

  CReplaySchedule(double speed, std::optional<double> maxGapNs) : m_speed(speed), m_maxGapNs(maxGapNs) {}

  // The next message's offset from the first in nanoseconds; nullopt when it lies beyond
  // kLongestReplayNs (then the schedule stays there). monoNs may not go back (any int64).
  std::optional<std::int64_t> Next(std::int64_t monoNs);

 private:
  double m_speed;
  std::optional<double> m_maxGapNs;
  std::optional<std::int64_t> m_previousMono;
  double m_offsetNs = 0;
};
