// CReportPublisher: the Error Monitor's reports published on a thread of its own, one
// publication per report, in the order they were queued.
//
// A report is a NATS message with a header, which the client builds from several small
// allocations and frees on its collector thread: at relay rates that work, made on the
// thread that relays, costs it about a third of its time. Queue copies the report into a
// bounded buffer instead and returns; the publisher's thread (m_thread) takes what has
// gathered and publishes it. While that thread is idle, the first report wakes it at once;
// after each batch it lets reports gather for kGatherTime, so that a busy relay costs one
// wake-up a millisecond, not one a report. Publishing never waits for the network (the
// client buffers and its flusher writes), so neither does Queue, except while the buffer
// is full: then it waits for room, and no report is ever dropped.
//
// The reports go out on a connection of their own to the same bus (made by the publisher's
// thread, so that nothing waits for it; the shared one when it cannot be made). On the shared
// connection every report's publish contends with the relay's publishes for the client's
// connection lock and its flusher, and the server reads both from one socket: at relay rates
// that cost the Tavelo-to-router relay about half of its speed. Each subject's order is kept;
// Drain also flushes the reports' connection, so that what the caller publishes next on the
// shared one (the member's removal) reaches the server after them.
//
// Queue and Drain may be called from any thread. The destructor publishes what is queued,
// then stops and joins the thread; the connection must outlive the publisher.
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

class CReportPublisher {
 public:
  // Bytes of queued reports (with their member names) at most, beyond a single report.
  static constexpr std::size_t kMostQueuedBytes = std::size_t{1} << 20;
  static constexpr std::chrono::milliseconds kGatherTime{1};

  explicit CReportPublisher(std::shared_ptr<BusConnection> bus);
  ~CReportPublisher();
  CReportPublisher(const CReportPublisher&) = delete;
  CReportPublisher& operator=(const CReportPublisher&) = delete;

  // Queues one publication on subject (a string that lives for the program) with member
  // as its kMemberHeader value and text as its payload. Returns the outcome of the most
  // recent publication: S_OK, or the failure of a publish that the client refused.
  HRESULT Queue(const char* subject, std::string_view member, const char* text, std::size_t byteCount);

  // Returns once every report queued before the call has been handed to the client.
  void Drain();

 private:
  void Run(std::stop_token stop);
  void PublishBatch(natsConnection* connection, std::string_view batch);

  const std::shared_ptr<BusConnection> m_bus;  // the bus objects' connection

  std::mutex m_lock;
  std::condition_variable m_wake;     // m_thread waits for reports, or for the end
  std::condition_variable m_changed;  // Queue waits for room, Drain for an empty buffer
  std::string m_queue;                // under m_lock: whole records, in order
  std::uint64_t m_queued = 0;         // under m_lock: records queued so far
  std::uint64_t m_published = 0;      // under m_lock: records handed to the client so far
  bool m_waitingForReports = false;   // under m_lock: m_thread is idle and wants a wake-up
  bool m_hurry = false;               // under m_lock: a Drain waits, so publish without gathering
  std::atomic<HRESULT> m_lastResult{S_OK};
  std::shared_ptr<BusConnection> m_own;  // under m_lock: the reports' connection, once made

  CNatsMsgDisposal m_disposal;  // m_thread's publications, given back a batch at a time
  std::jthread m_thread;        // last: started after, and stopped before, what it uses
};
