// The controller's running counts for its status on the bus. Every Count/Note function is
// safe from any thread and costs one or two relaxed atomic adds, so the relay pays nothing
// measurable for it; Snapshot may run on any thread at the same time and sees each counter
// as it was at some moment during the call (the counters are not one consistent cut). The
// Tavelo link's state, reconnects and bytes not delivered are the link's own (CPeerLink::Status).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "link/peer_send_outcome.h"
#include "wire/proxy_status.h"

class CProxyCounters {
 public:
  CProxyCounters() : m_startedUnixMs(NowUnixMs()) {}

  // A router message handed to the link, by what became of it: sent only when the kernel took
  // it whole; a block that was not sent is dropped, because Tavelo could not be reached or
  // because a send failed. A message without bytes is neither.
  void CountRouterToTavelo(std::size_t bytes, PeerSendOutcome outcome) {
    if (outcome == PeerSendOutcome::kSent) {
      m_routerToTaveloMessages.fetch_add(1, std::memory_order_relaxed);
      m_routerToTaveloBytes.fetch_add(bytes, std::memory_order_relaxed);
    } else if (PeerUnreachable(outcome)) {
      m_droppedTaveloUnreachable.fetch_add(1, std::memory_order_relaxed);
    } else if (outcome != PeerSendOutcome::kNothingToSend) {
      m_droppedTaveloSend.fetch_add(1, std::memory_order_relaxed);
    }
  }
  void CountHeartbeat(PeerSendOutcome outcome) {
    if (outcome == PeerSendOutcome::kSent) m_heartbeatsSent.fetch_add(1, std::memory_order_relaxed);
  }
  // A Tavelo message that the router took (submitted true) or refused.
  void CountTaveloToRouter(std::size_t bytes, bool submitted) {
    if (submitted) {
      m_taveloToRouterMessages.fetch_add(1, std::memory_order_relaxed);
      m_taveloToRouterBytes.fetch_add(bytes, std::memory_order_relaxed);
    } else {
      m_droppedRouterSubmit.fetch_add(1, std::memory_order_relaxed);
    }
  }
  void CountRouterBacklogDrops(std::uint64_t count) {
    m_droppedRouterBacklog.fetch_add(count, std::memory_order_relaxed);
  }
  // A line that the Error Monitor's queue refused (the bus not taking reports).
  void CountReportDropped() { m_droppedReports.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t ReportsDropped() const { return m_droppedReports.load(std::memory_order_relaxed); }
  // A line told while this station was no member of an Error Monitor: no monitor shows it.
  void CountReportWithoutMember() { m_reportsWithoutMember.fetch_add(1, std::memory_order_relaxed); }
  void CountBusReconnect() { m_busReconnects.fetch_add(1, std::memory_order_relaxed); }
  void NoteErrorLine(const char* text) {
    std::lock_guard<std::mutex> lock(m_lastErrorLock);
    m_lastErrorLine = text;
    m_lastErrorUnixMs = NowUnixMs();
  }

  ProxyStatusSnapshot Snapshot() const {
    ProxyStatusSnapshot s;
    s.startedUnixMs = m_startedUnixMs;
    s.routerToTaveloMessages = m_routerToTaveloMessages.load(std::memory_order_relaxed);
    s.routerToTaveloBytes = m_routerToTaveloBytes.load(std::memory_order_relaxed);
    s.taveloToRouterMessages = m_taveloToRouterMessages.load(std::memory_order_relaxed);
    s.taveloToRouterBytes = m_taveloToRouterBytes.load(std::memory_order_relaxed);
    s.droppedRouterBacklog = m_droppedRouterBacklog.load(std::memory_order_relaxed);
    s.droppedTaveloSend = m_droppedTaveloSend.load(std::memory_order_relaxed);
    s.droppedTaveloUnreachable = m_droppedTaveloUnreachable.load(std::memory_order_relaxed);
    s.droppedRouterSubmit = m_droppedRouterSubmit.load(std::memory_order_relaxed);
    s.droppedReports = m_droppedReports.load(std::memory_order_relaxed);
    s.reportsWithoutMember = m_reportsWithoutMember.load(std::memory_order_relaxed);
    s.heartbeatsSent = m_heartbeatsSent.load(std::memory_order_relaxed);
    s.busReconnects = m_busReconnects.load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(m_lastErrorLock);
    s.lastErrorLine = m_lastErrorLine;
    s.lastErrorUnixMs = m_lastErrorUnixMs;
    return s;
  }

 private:
  static std::int64_t NowUnixMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  const std::int64_t m_startedUnixMs;
  std::atomic<std::uint64_t> m_routerToTaveloMessages{0};
  std::atomic<std::uint64_t> m_routerToTaveloBytes{0};
  std::atomic<std::uint64_t> m_taveloToRouterMessages{0};
  std::atomic<std::uint64_t> m_taveloToRouterBytes{0};
  std::atomic<std::uint64_t> m_droppedRouterBacklog{0};
  std::atomic<std::uint64_t> m_droppedTaveloSend{0};
  std::atomic<std::uint64_t> m_droppedTaveloUnreachable{0};
  std::atomic<std::uint64_t> m_droppedRouterSubmit{0};
  std::atomic<std::uint64_t> m_droppedReports{0};
  std::atomic<std::uint64_t> m_reportsWithoutMember{0};
  std::atomic<std::uint64_t> m_heartbeatsSent{0};
  std::atomic<std::uint64_t> m_busReconnects{0};

  mutable std::mutex m_lastErrorLock;
  std::string m_lastErrorLine;
  std::int64_t m_lastErrorUnixMs = 0;
};
