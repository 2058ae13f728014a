/*
 * Replays a record file in two passes over the same bytes. CheckFile validates every line, counts
 * the messages that pass the filters by sender and finds the recorded proxy; ExcludedSenders then
 * settles who is left out, which is known only once that pass has ended. The second pass in
 * ReplayRouterFile filters again, asks a CReplaySchedule for each offset, and either prints the
 * message or sleeps and publishes it. A live run joins the bus before the first pass and flushes
 * after the second.
 */
#include "tools/router_send/router_replay.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "platform/bus/bus_connection.h"
#include "platform/bus/bus_options.h"
#include "platform/bus/nats_handles.h"
#include "platform/com/hresult.h"
#include "tools/common/record_line_reader.h"
#include "tools/common/tool_options.h"
#include "tools/common/tool_support.h"

namespace {

constexpr const char* kTool = "router-send";
// A replay may hold many messages in the client's buffer: give the final flush its time.
constexpr int kFinalFlushTimeoutMs = 10000;
// The largest max_payload a NATS server takes: what a dry run, which asks no server, allows.
constexpr std::int64_t kLargestServerPayload = 64 * 1024 * 1024;
// Room for a line's other fields (subject, headers, time) beside the payload's hex.
constexpr std::size_t kLineRoomBeyondPayload = 1024 * 1024;
constexpr auto kProgressInterval = std::chrono::seconds(1);

// A source of lines for ScanRecordLines: the file, up to stopAt bytes.
class CFileRecordLines {
 public:
  CFileRecordLines(CRecordLineReader& reader, std::size_t maxLineBytes, std::uint64_t stopAt)
      : m_reader(reader), m_maxLineBytes(maxLineBytes), m_stopAt(stopAt) {}
  RecordLineResult Next(std::string* line) { return m_reader.Next(line, m_maxLineBytes, m_stopAt); }

 private:
  // Held by reference: the reader must outlive this object, and its position moves with every
  // Next.
  CRecordLineReader& m_reader;
  std::size_t m_maxLineBytes;
  std::uint64_t m_stopAt;
};

// The status is carried through: after the first failure the remaining steps are skipped and that
// failure is returned. NATS_OK means only that the client library took the message, perhaps into
// its buffer; the flush at the end of the replay is what confirms delivery to the server.
natsStatus Publish(natsConnection* connection, const RouterRecord& record) {
  natsMsg* raw = nullptr;
  natsStatus s = natsMsg_Create(&raw, record.subject.c_str(), nullptr,
                                reinterpret_cast<const char*>(record.payload.data()),
                                static_cast<int>(record.payload.size()));
  NatsMsgPtr msg(raw);
  for (const auto& [name, values] : record.headers) {
    // A header with several values is added once for each, which keeps them all in their recorded
    // order.
    for (const std::string& value : values) {
      if (s == NATS_OK) s = natsMsgHeader_Add(raw, name.c_str(), value.c_str());
    }
  }
  if (s == NATS_OK) s = natsConnection_PublishMsg(connection, raw);
  return s;
}

// What the first pass found.
struct FileCheck {
  // Where the first pass stopped reading; the second pass takes it as its stopAt.
  std::uint64_t checkedBytes = 0;
  // Every valid message, whether or not it passes the filters.
  std::size_t messages = 0;
  // Kept by sender because the proxy's announcement may come after messages it sent earlier in the
  // file, so exclusion can be applied only afterwards.
  std::map<std::uint32_t, std::size_t> passingBySender;  // messages through the filters
  std::optional<std::uint32_t> recordedProxy;
  // Meaningful only when recordedProxy is set.
  std::size_t recordedProxyLine = 0;
};

void ReportFileError(const std::string& path, const RecordFileError& error) {
  std::fprintf(stderr, "%s: %s:%zu: %s\n", kTool, path.c_str(), error.line, error.reason.c_str());
}

void ReportCut(const std::string& path, std::size_t line) {
  std::fprintf(stderr, "%s: warning: %s:%zu: the last line is cut short; it is left out\n", kTool, path.c_str(),
               line);
}

// Hex takes two characters a byte: a limit of 1,048,576 bytes allows lines of 2,097,152 +
// 1,048,576 = 3,145,728 bytes.
std::size_t MaxLineBytes(std::int64_t maxPayload) {
  return static_cast<std::size_t>(maxPayload) * 2 + kLineRoomBeyondPayload;
}

// The first pass. false after reporting a bad line or an unreadable file.
bool CheckFile(const ReplayRequest& request, std::int64_t maxPayload, bool knowsServer, FileCheck* check) {
  CRecordLineReader reader;
  if (const int error = reader.Open(request.path); error != 0) {
    std::fprintf(stderr, "%s: cannot open the record file '%s': %s\n", kTool, request.path.c_str(),
                 std::strerror(error));
    return false;
  }
  std::optional<double> maxGapNs;
  if (request.maxGapSeconds) maxGapNs = *request.maxGapSeconds * 1e9;
  // Over every line: filters only leave gaps out, so no selection's replay is longer.
  CReplaySchedule longest(request.speed, maxGapNs);
  CFileRecordLines lines(reader, MaxLineBytes(maxPayload), UINT64_MAX);
  const RecordScan scan = ScanRecordLines(
      lines, ParseRouterRecordLine, [&](RouterRecord record, std::size_t number) -> std::optional<std::string> {
        if (static_cast<std::int64_t>(record.payload.size()) > maxPayload) {
          return "the message (" + std::to_string(record.payload.size()) + " bytes) is larger than the " +
                 (knowsServer ? "bus takes (" : "largest a bus takes (") + std::to_string(maxPayload) + ")";
        }
        // A missing or unreadable time fails the file only when --from or --to needs it.
        if (std::optional<std::string> problem = SelectionProblem(record, request.selection)) return problem;
        if (!longest.Next(record.monoNs)) {
          return "\"mono_ns\" puts the message more than 31 years into the replay (see --speed and --max-gap)";
        }
        // Looked for before the filters apply, so an --id or --sender that drops the announcement
        // still leaves the proxy known. The first one in the file wins.
        if (!check->recordedProxy && IsProxyStartAnnouncement(record)) {
          check->recordedProxy = RecordSender(record);
          check->recordedProxyLine = number;
        }
        if (PassesFilters(record, request.selection)) ++check->passingBySender[RecordSender(record)];
        ++check->messages;
        return std::nullopt;
      });
  if (scan.error) {
    ReportFileError(request.path, *scan.error);
    return false;
  }
  // A cut last line only warns; the lines before it are still replayed.
  if (scan.cutLine) ReportCut(request.path, *scan.cutLine);
  check->checkedBytes = reader.Consumed();
  return true;
}

// Joins the senders named by the user with the recorded proxy. A sender may appear twice, which
// does no harm, as the list is only searched. The notices go to standard error and so stay out of
// a dry run's list on standard output.
std::vector<std::uint32_t> ExcludedSenders(const ReplayRequest& request, const FileCheck& check) {
  std::vector<std::uint32_t> excluded = request.selection.excludedSenders;
  if (!request.selection.excludeRecordedProxy) return excluded;
  if (check.recordedProxy) {
    std::fprintf(stderr,
                 "%s: leaving out the messages of sender %" PRIu32
                 ", the recorded proxy (its PROCESSSTARTUPCOMPLETE announcement is line %zu); "
                 "--exclude-sender=none sends them\n",
                 kTool, *check.recordedProxy, check.recordedProxyLine);
    excluded.push_back(*check.recordedProxy);
  } else {
    std::fprintf(stderr,
                 "%s: the file holds no PROCESSSTARTUPCOMPLETE announcement, so no recorded proxy is left out "
                 "(--exclude-sender=N names one)\n",
                 kTool);
  }
  return excluded;
}

bool IsExcluded(const std::vector<std::uint32_t>& excluded, std::uint32_t sender) {
  return std::find(excluded.begin(), excluded.end(), sender) != excluded.end();
}

class CProgressLine {
 public:
  // Shown only on a terminal, so that a redirected standard error does not fill with carriage
  // returns.
  explicit CProgressLine(std::size_t total) : m_total(total), m_shown(::isatty(STDERR_FILENO) == 1) {}
  void Update(std::size_t sent) {
    if (!m_shown) return;
    const auto now = std::chrono::steady_clock::now();
    // At most one update a second, except that the last message is always shown, as it also ends
    // the line. m_next starts at the clock's epoch, so the first update is not held back.
    if (sent != m_total && now < m_next) return;
    m_next = now + kProgressInterval;
    std::fprintf(stderr, "\r%s: sent %zu of %zu messages", kTool, sent, m_total);
    if (sent == m_total) std::fputc('\n', stderr);
  }

 private:
  std::size_t m_total;
  bool m_shown;
  std::chrono::steady_clock::time_point m_next{};
};

}  // namespace

int ReplayRouterFile(const ReplayRequest& request) {
  std::shared_ptr<BusConnection> bus;
  std::int64_t maxPayload = kLargestServerPayload;
  // The path is tried first so that a wrong file name is reported as such even when the bus is
  // down, and without joining it.
  if (!request.dryRun) {
    // The server's max_payload is part of the check: the bus is joined before the first pass.
    if (::access(request.path.c_str(), R_OK) != 0) {
      std::fprintf(stderr, "%s: cannot open the record file '%s': %s\n", kTool, request.path.c_str(),
                   std::strerror(errno));
      return kExitUsage;
    }
    BusOptions options = BusOptionsFromEnvironment();
    // Set after the environment's options are read, so the request's server takes the place of any
    // given there.
    options.url = request.server;
    options.clientName = kTool;
    std::string error;
    if (FAILED(BusConnection::Connect(options, &bus, &error))) {
      std::fprintf(stderr, "%s: cannot reach the bus at %s: %s\n", kTool, ServerListForLog(request.server).c_str(), error.c_str());
      return kExitNoBus;
    }
    maxPayload = bus->MaxPayload();
  }

  FileCheck check;
  if (!CheckFile(request, maxPayload, !request.dryRun, &check)) return kExitUsage;
  const std::vector<std::uint32_t> excluded = ExcludedSenders(request, check);
  std::size_t toSend = 0;
  // With 10 passing messages of sender 5 and 3 of sender 7, excluding 7 leaves 10. The progress
  // line needs this total before sending starts.
  for (const auto& [sender, count] : check.passingBySender) toSend += IsExcluded(excluded, sender) ? 0 : count;

  // A new reader, so that the second pass starts again at the first byte.
  CRecordLineReader reader;
  if (const int error = reader.Open(request.path); error != 0) {
    std::fprintf(stderr, "%s: cannot open the record file '%s': %s\n", kTool, request.path.c_str(),
                 std::strerror(error));
    return kExitUsage;
  }
  std::optional<double> maxGapNs;
  if (request.maxGapSeconds) maxGapNs = *request.maxGapSeconds * 1e9;
  // Separate from the first pass's schedule, as this one sees only the messages sent. With
  // messages at 0, 2 and 5 s and the middle one left out, the wait is one gap of 5 s, and a 3 s
  // cap cuts it to 3 s.
  CReplaySchedule schedule(request.speed, maxGapNs);
  CProgressLine progress(request.dryRun ? 0 : toSend);
  std::size_t sent = 0;
  std::int64_t lastOffsetNs = 0;
  // Carries a bus failure out of the callback, whose own result can only be an error text.
  int failure = kExitOk;
  const auto start = std::chrono::steady_clock::now();
  // Only the bytes the first pass checked: a file that is still growing is replayed as it was.
  CFileRecordLines lines(reader, MaxLineBytes(maxPayload), check.checkedBytes);
  const RecordScan scan = ScanRecordLines(
      lines, ParseRouterRecordLine, [&](RouterRecord record, std::size_t number) -> std::optional<std::string> {
        // Tested before schedule.Next, so a message left out does not move the schedule and the
        // first one sent gets offset 0.
        if (!PassesFilters(record, request.selection) || IsExcluded(excluded, RecordSender(record))) {
          return std::nullopt;
        }
        const std::optional<std::int64_t> offsetNs = schedule.Next(record.monoNs);
        if (!offsetNs) return "\"mono_ns\" puts the message more than 31 years into the replay";
        lastOffsetNs = *offsetNs;
        if (request.dryRun) {
          std::printf("%s:%zu: +%.6f s %s sender=%" PRIu32 " length=%zu\n", request.path.c_str(), number,
                      static_cast<double>(*offsetNs) / 1e9, record.subject.c_str(), RecordSender(record),
                      record.payload.size());
          ++sent;
          return std::nullopt;
        }
        // Sleeps until a fixed point counted from start, not for a length of time, so the time
        // spent publishing does not add up. An offset already past returns at once, which lets a
        // late replay catch up.
        std::this_thread::sleep_until(start + std::chrono::nanoseconds(*offsetNs));
        if (natsStatus s = Publish(bus->Get(), record); s != NATS_OK) {
          std::fprintf(stderr, "%s: %s:%zu: the bus refused the message: %s\n", kTool, request.path.c_str(), number,
                       natsStatus_GetText(s));
          failure = kExitNoBus;
          return "";
        }
        progress.Update(++sent);
        return std::nullopt;
      });
  // Comes before scan.error: a refused message also ends the callback with an error value, and
  // must not be reported as a changed file.
  if (failure != kExitOk) return failure;
  if (scan.error) {
    // The first pass took these bytes: they changed under the replay.
    ReportFileError(request.path, *scan.error);
    std::fprintf(stderr, "%s: the file changed while it was replayed\n", kTool);
    return kExitUsage;
  }
  // Counts messages dropped by the filters and by the excluded senders alike.
  const std::size_t leftOut = check.messages - sent;
  if (request.dryRun) {
    // Pushes the list out before the summary, so that the two keep their order when both streams
    // go to one place.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: dry run: %zu of the %zu messages of %s would be sent, over %.3f s\n", kTool, sent,
                 check.messages, request.path.c_str(), static_cast<double>(lastOffsetNs) / 1e9);
    return kExitOk;
  }
  // Waits for the server to answer. Without it the tool could exit with success while messages
  // were still in the client's buffer.
  if (natsStatus s = natsConnection_FlushTimeout(bus->Get(), kFinalFlushTimeoutMs); s != NATS_OK) {
    std::fprintf(stderr, "%s: the bus did not confirm the replayed messages: %s\n", kTool, natsStatus_GetText(s));
    return kExitNoBus;
  }
  std::fprintf(stderr, "%s: replayed %zu messages from %s\n", kTool, sent, request.path.c_str());
  if (leftOut > 0) std::fprintf(stderr, "%s: left out %zu messages of the file\n", kTool, leftOut);
  return kExitOk;
}
