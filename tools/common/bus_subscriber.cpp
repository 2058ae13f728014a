/*
 * Runs one NATS subscription for a tool and accounts for the messages the client library dropped.
 * Open connects, subscribes, sets the limits, flushes and only then starts a thread that polls the
 * drop count; Close ends that thread, takes the last counts and releases the subscription before
 * the connection. The reporting state has no lock of its own: Open sets it before the thread
 * starts, and Close touches it only after the join. Keep that order when changing either.
 */
#include "tools/common/bus_subscriber.h"

#include <chrono>
#include <cstdio>

#include "platform/com/hresult.h"
#include "tools/common/tool_text.h"

namespace {
// How long the subscription may take to reach the server before the tool gives up.
constexpr int kFlushTimeoutMs = 2000;
// How long the client library may take to end its own threads.
constexpr int kCloseTimeoutMs = 2000;
// How often the watcher reads the dropped count: the report says when within this much.
constexpr std::chrono::milliseconds kDropCheckInterval{500};

std::string Now() { return Rfc3339Text(std::chrono::system_clock::now()); }
}  // namespace

const char* PendingLimitsHelp() {
  return "      --pending-messages=N  messages the client may hold for this tool before it\n"
         "                        drops (default 1048576)\n"
         "      --pending-bytes=N  bytes the client may hold for this tool before it drops\n"
         "                        (default 536870912)\n";
}

std::optional<int> ParsePendingLimit(std::string_view text) {
  // Ten characters hold at most 9,999,999,999, so the 64-bit sum cannot overflow before the range
  // check. That check then refuses 2147483648, for example.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 0x7FFFFFFF) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<int> TakePendingLimit(std::string_view tool, bool isMessages, const std::string& value,
                                    PendingLimits& limits) {
  const std::optional<int> limit = ParsePendingLimit(value);
  if (!limit) {
    return ReportUsageError(tool, std::string(isMessages ? "--pending-messages" : "--pending-bytes") +
                                      " takes a number from 1 to 2147483647");
  }
  (isMessages ? limits.messages : limits.bytes) = *limit;
  return std::nullopt;
}

bool CBusSubscriber::Open(const char* tool, const BusOptions& options, const char* subject, natsMsgHandler handler,
                          void* closure, PendingLimits limits) {
  m_tool = tool;
  m_limits = limits;
  std::string error;
  if (FAILED(BusConnection::Connect(options, &m_bus, &error))) {
    std::fprintf(stderr, "%s: cannot reach the bus at %s: %s\n", tool, ServerListForLog(options.url).c_str(),
                 error.c_str());
    return false;
  }
  natsSubscription* subscription = nullptr;
  natsStatus s = natsConnection_Subscribe(&subscription, m_bus->Get(), subject, handler, closure);
  // Owned from here on, so a failure in a later step still leaves it to Close or the destructor to
  // free.
  m_subscription.reset(subscription);
  // Each step runs only if the one before succeeded, so s keeps the first failure for the message
  // below.
  if (s == NATS_OK) s = natsSubscription_SetPendingLimits(subscription, limits.messages, limits.bytes);
  // The flush waits for the server's answer, which comes after it has handled the subscription
  // request sent earlier on the same connection.
  if (s == NATS_OK) s = natsConnection_FlushTimeout(m_bus->Get(), kFlushTimeoutMs);
  if (s != NATS_OK) {
    std::fprintf(stderr, "%s: cannot subscribe at %s: %s\n", tool, ServerListForLog(options.url).c_str(),
                 natsStatus_GetText(s));
    return false;
  }
  // Set before the thread starts, because its first report reads this as the beginning of the
  // interval.
  m_lastCheckTime = Now();
  m_watcher = std::jthread([this](std::stop_token stop) { Watch(stop); });
  return true;
}

std::int64_t CBusSubscriber::ReadDropped() const {
  std::int64_t dropped = 0;
  // The -1 is below any reported total, so a failed read prints nothing and leaves the total as it
  // was.
  if (!m_subscription || natsSubscription_GetDropped(m_subscription.get(), &dropped) != NATS_OK) return -1;
  return dropped;
}

void CBusSubscriber::ReportNewDrops() {
  const std::int64_t dropped = ReadDropped();
  const std::string now = Now();
  // The client's count is cumulative. If 512 were reported and it now reads 700, the line says 188
  // dropped, 700 in all.
  if (dropped > m_reportedDrops) {
    std::fprintf(stderr,
                 "%s: %lld messages dropped between %s and %s (%lld in all): the client's queue for this tool "
                 "(%d messages, %d bytes) was full\n",
                 m_tool.c_str(), static_cast<long long>(dropped - m_reportedDrops), m_lastCheckTime.c_str(),
                 now.c_str(), static_cast<long long>(dropped), m_limits.messages, m_limits.bytes);
    m_reportedDrops = dropped;
  }
  // Moves on even without drops, so a later report covers only the time since the last check.
  m_lastCheckTime = now;
}

void CBusSubscriber::Watch(std::stop_token stop) {
  std::unique_lock lock(m_wakeLock);
  // The predicate is constantly false, so a timeout and a stop both return false and
  // stop_requested tells them apart. A stop request also wakes the wait, so Close need not sit out
  // the interval.
  while (!m_wake.wait_for(lock, stop, kDropCheckInterval, [] { return false; }) && !stop.stop_requested()) {
    ReportNewDrops();
  }
}

CBusSubscriber::Losses CBusSubscriber::Close() {
  // There is no thread to join when Open failed or was not called.
  if (m_watcher.joinable()) {
    m_watcher.request_stop();
    m_watcher.join();
  }
  Losses losses;
  if (m_subscription) {
    // The last counts, before the subscription that holds them goes.
    ReportNewDrops();
    const std::int64_t dropped = m_reportedDrops;
    losses.dropped = dropped;
    int unshownBytes = 0;
    // Read before unsubscribing, while the subscription still has its queue to count.
    if (natsSubscription_GetPending(m_subscription.get(), &losses.unshown, &unshownBytes) != NATS_OK) {
      losses.unshown = 0;
    }
    natsSubscription_Unsubscribe(m_subscription.get());
    if (dropped > 0) {
      std::fprintf(stderr,
                   "%s: %lld messages dropped in all: they arrived faster than the tool took them and its queue "
                   "(--pending-messages %d, --pending-bytes %d) was full\n",
                   m_tool.c_str(), static_cast<long long>(dropped), m_limits.messages, m_limits.bytes);
    }
  }
  m_subscription.reset();
  if (m_bus) {
    m_bus.reset();
    nats_CloseAndWait(kCloseTimeoutMs);
  }
  // A new subscription counts from zero, so the total must too if Open is called again.
  m_reportedDrops = 0;
  return losses;
}
