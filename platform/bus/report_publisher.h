// CReportPublisher: the Error Monitor's reports published on a thread of its own, one
// publication per report, in the order they were queued.
//
// A report is a NATS message with a header, which the client builds from several small
// allocations and frees on its collector thread: at relay rates that work, made on the
// thread that relays, costs it about a third of its time (and a report that repeats reuses
// the message made for it before: report_message_cache.h). Queue copies the report into a
// bounded buffer instead and returns; the publisher's thread (m_thread) takes what has
// gathered and publishes it. While that thread is idle, the first report wakes it at once;
// after each batch it lets reports gather for kGatherTime, so that a busy relay costs one
// wake-up a millisecond, not one a report. Queue never waits: a report that finds the buffer
// full (a server that has stopped reading holds the publisher's thread in a write for up to
// the connection's write deadline, and a reconnect buffers only so much) is dropped and
// counted, and the reporter goes on; nothing the relay or the heartbeat does waits for the
// bus.
//
// The reports go out on a connection of their own to the same bus (made by the publisher's
// thread, so that nothing waits for it; the shared one when it cannot be made). On the shared
// connection every report's publish contends with the relay's publishes for the client's
// connection lock and its flusher, and the server reads both from one socket: at relay rates
// that cost the Tavelo-to-router relay about half of its speed. Each subject's order is kept;
// Drain also flushes the reports' connection, so that what the caller publishes next on the
// shared one (the member's removal) reaches the server after them.
//
// Queue and Drain may be called from any thread. The destructor publishes what is queued
// within kEndingDrainTime, gives the rest up (counted as dropped), then stops and joins the
// thread; the connection must outlive the publisher.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/bus/bus_connection.h"
#include "platform/bus/msg_disposal.h"
#include "platform/bus/report_message_cache.h"
#include "platform/sync/short_hold_mutex.h"

class CReportPublisher {
 public:
  // Bytes of queued reports (with their member names) at most, beyond a single report.
  static constexpr std::size_t kMostQueuedBytes = std::size_t{1} << 20;
  static constexpr std::chrono::milliseconds kGatherTime{1};
  // What the end of the publisher (the member's removal, the program's end) waits for the
  // reports still queued: enough for a healthy server to take a full buffer, short beside
  // the program's bound on its own end.
  static constexpr std::chrono::milliseconds kEndingDrainTime{500};

  explicit CReportPublisher(std::shared_ptr<BusConnection> bus);
  ~CReportPublisher();
  CReportPublisher(const CReportPublisher&) = delete;
  CReportPublisher& operator=(const CReportPublisher&) = delete;

  // Queues one publication on subject (a string that lives for the program) with member
  // as its kMemberHeader value and text as its payload. Returns the outcome of the most
  // recent publication: S_OK, or the failure of a publish that the client refused; or
  // RPC_E_SERVERCALL_RETRYLATER when the buffer is full and this report was dropped.
  HRESULT Queue(const char* subject, std::string_view member, const char* text, std::size_t byteCount);

  // Returns once every report queued before the call has been handed to the client and its
  // connection has confirmed them, or once `bound` has passed; true in the first case.
  bool Drain(std::chrono::milliseconds bound = kEndingDrainTime);

  // Reports dropped so far: refused by a full buffer, given up at the end, or refused by the
  // client. Any thread.
  std::uint64_t Dropped() const { return m_dropped.load(std::memory_order_relaxed); }

 private:
  void Run(std::stop_token stop);
  void PublishBatch(natsConnection* connection, std::string_view batch, std::stop_token stop);

  const std::shared_ptr<BusConnection> m_bus;  // the bus objects' connection

  // Both relaying threads queue a report for every message they pass on, each holding the
  // lock only to append a record: a lock that spins a moment keeps them out of the kernel.
  CShortHoldMutex m_lock;
  std::condition_variable_any m_wake;     // m_thread waits for reports, or for the end
  std::condition_variable_any m_changed;  // Drain waits for an empty buffer
  std::string m_queue;                // under m_lock: whole records, in order
  std::uint64_t m_queued = 0;         // under m_lock: records queued so far
  std::uint64_t m_published = 0;      // under m_lock: records handed to the client so far
  bool m_waitingForReports = false;   // under m_lock: m_thread is idle and wants a wake-up
  bool m_hurry = false;               // under m_lock: a Drain waits, so publish without gathering
  bool m_giveUp = false;              // under m_lock: the end has come; what is left is dropped
  std::atomic<std::uint64_t> m_dropped{0};
  std::atomic<HRESULT> m_lastResult{S_OK};
  std::shared_ptr<BusConnection> m_own;  // under m_lock: the reports' connection, once made

  CNatsMsgDisposal m_disposal;  // m_thread's publications, given back a batch at a time
  CReportMessageCache m_messages{m_disposal};  // m_thread's only
  std::jthread m_thread;        // last: started after, and stopped before, what it uses
};
