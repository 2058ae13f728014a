/*
 * Judges records one at a time by header, subject and time, and turns their recorded clock into
 * send offsets. SelectionProblem has to be asked before PassesFilters, which drops a record with
 * an unreadable time instead of reporting it. Only CReplaySchedule keeps state between calls, so
 * it must be given the records in the order they are sent.
 */
#include "tools/router_send/replay_selection.h"

#include <algorithm>

#include "platform/bus/bus_wire.h"
#include "tools/common/id_pattern.h"
#include "tools/router_send/replay_time.h"
#include "wire/message_ids.h"

namespace {

// The result points into the record, so it is good only while the record lives unchanged; names
// must match exactly, case included.
const std::vector<std::string>* HeaderValues(const RouterRecord& record, std::string_view name) {
  for (const auto& [key, values] : record.headers) {
    if (key == name) return &values;
  }
  return nullptr;
}

}  // namespace

std::uint32_t RecordSender(const RouterRecord& record) {
  const std::vector<std::string>* values = HeaderValues(record, kSenderHeader);
  if (values == nullptr || values->empty()) return 0;
  return ParseDecimalU32(values->front()).value_or(0);
}

bool IsProxyStartAnnouncement(const RouterRecord& record) {
  const std::vector<std::string>* call = HeaderValues(record, kCallHeader);
  return RouterIdFromSubject(record.subject) == C_MSG_ID_PROCESSSTARTUPCOMPLETE && call != nullptr && !call->empty() &&
         call->front() == kCallAnnounce;
}

std::optional<std::string> SelectionProblem(const RouterRecord& record, const ReplaySelection& selection) {
  if (!selection.NeedsTimes()) return std::nullopt;
  if (record.time.empty()) return "\"t\" is missing, and --from and --to go by it";
  if (!ParseRfc3339Ns(record.time)) return "\"t\" is not an RFC 3339 time, and --from and --to go by it";
  return std::nullopt;
}

bool PassesFilters(const RouterRecord& record, const ReplaySelection& selection) {
  if (!selection.idPatterns.empty() && !IdPassesFilter(RouterIdFromSubject(record.subject), selection.idPatterns)) {
    return false;
  }
  if (!selection.senders.empty() &&
      std::find(selection.senders.begin(), selection.senders.end(), RecordSender(record)) == selection.senders.end()) {
    return false;
  }
  if (selection.NeedsTimes()) {
    const std::optional<std::int64_t> t = ParseRfc3339Ns(record.time);
    // Reached only by a caller that skipped SelectionProblem, which names this case as an error.
    if (!t) return false;
    if (selection.fromNs && *t < *selection.fromNs) return false;
    if (selection.toNs && *t > *selection.toNs) return false;
  }
  return true;
}

std::optional<std::int64_t> CReplaySchedule::Next(std::int64_t monoNs) {
  if (m_previousMono && m_speed > 0) {
    // mono_ns does not go back (the reader sees to it), so the difference fits unsigned, even
    // between the extremes of the signed range.
    const std::uint64_t gapNs = static_cast<std::uint64_t>(monoNs) - static_cast<std::uint64_t>(*m_previousMono);
    // The cap applies after the division: a recorded gap of 3 s at speed 2 waits 1.5 s, and a cap
    // of 1 s cuts that to 1 s.
    double waitNs = static_cast<double>(gapNs) / m_speed;
    if (m_maxGapNs) waitNs = std::min(waitNs, *m_maxGapNs);
    m_offsetNs += waitNs;
  }
  m_previousMono = monoNs;
  // Written as a negation so that NaN is refused along with too large a value. The sum never
  // shrinks, so one refusal means every later call refuses too.
  if (!(m_offsetNs <= kLongestReplayNs)) return std::nullopt;
  return static_cast<std::int64_t>(m_offsetNs);
}
