#include "platform/bus/publication_lane.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/diag/diagnostics.h"

namespace {

// The side connection's options: the main connection's credentials and TLS, the one server
// the main connection is on now, no reconnect of its own, and a first connect that fails at
// once (the lane tries again itself).
BusOptions SideOptions(const BusConnection& main, std::string url) {
  BusOptions options = SideConnectionOptions(main.Options(), "publications");
  options.url = std::move(url);
  options.reconnects = false;
  options.retryFirstConnect = false;
  return options;
}

}  // namespace

CPublicationLane::CPublicationLane(std::shared_ptr<BusConnection> main)
    : m_main(std::move(main)), m_watched(m_main->Options().reportConnectionEvents) {
  if (!m_watched) return;
  WatchConnection(m_main->Get(), this);
  m_thread = std::jthread([this](std::stop_token stop) { Run(stop); });
}

CPublicationLane::~CPublicationLane() {
  if (!m_watched) return;
  UnwatchConnection(m_main->Get(), this);
  m_thread.request_stop();  // wakes the wait through the stop token
  m_thread.join();
  LeaveSide();
}

natsStatus CPublicationLane::Publish(natsMsg* msg) {
  if (m_watched && !m_wanted.load(std::memory_order_relaxed)) {
    m_wanted.store(true, std::memory_order_relaxed);
    Wake();
  }
  // Taken even on the main connection: a publish that has begun there must end before the
  // publications can move off it.
  std::shared_lock lock(m_moveLock);
  if (m_onSide.load(std::memory_order_acquire)) {
    const natsStatus s = natsConnection_PublishMsg(m_side->Get(), msg);
    if (s == NATS_OK || s == NATS_INVALID_ARG || s == NATS_MAX_PAYLOAD) return s;
    {
      std::lock_guard state(m_stateLock);
      m_onSide.store(false, std::memory_order_release);
    }
    Wake();
    // A closed connection took none of it; a write that failed may have sent part, so the
    // message is not sent again (the main connection's own failure would be told the same).
    if (s != NATS_CONNECTION_CLOSED) return s;
  }
  return natsConnection_PublishMsg(m_main->Get(), msg);
}

std::shared_ptr<BusConnection> CPublicationLane::Current() const {
  std::shared_lock lock(m_moveLock);
  return m_onSide.load(std::memory_order_acquire) ? m_side : m_main;
}

void CPublicationLane::OnConnectionLost() {
  {
    std::lock_guard state(m_stateLock);
    m_mainAway.store(true, std::memory_order_release);
    m_mainLosses.fetch_add(1, std::memory_order_acq_rel);
    m_onSide.store(false, std::memory_order_release);
  }
  Wake();
}

void CPublicationLane::OnConnectionBack() {
  {
    std::lock_guard state(m_stateLock);
    m_mainAway.store(false, std::memory_order_release);
  }
  Wake();
}

void CPublicationLane::Wake() {
  std::lock_guard lock(m_wakeLock);
  m_woken = true;
  m_wake.notify_one();
}

void CPublicationLane::LeaveSide() {
  std::shared_ptr<BusConnection> side;
  {
    std::unique_lock lock(m_moveLock);
    m_onSide.store(false, std::memory_order_release);
    side = std::move(m_side);
  }
  // Closing sends what the client still holds, bounded by its own short wait.
  if (side) natsConnection_Close(side->Get());
}

bool CPublicationLane::TakeUpSide() {
  const std::uint64_t losses = m_mainLosses.load(std::memory_order_acquire);
  // Read once: the server named in a line and the one connected to are the same.
  std::string url = ConnectedServerUrl(m_main->Get());
  const std::string server = WithoutCredentials(url);
  if (server.empty() || m_mainAway.load(std::memory_order_acquire)) return false;
  std::shared_ptr<BusConnection> side;
  std::string error;
  const HRESULT made = BusConnection::Connect(SideOptions(*m_main, std::move(url)), &side, &error);
  // Counted once the attempt has ended, taken up or not (the tests wait for it).
  struct CountTried {
    std::atomic<std::uint64_t>& tried;
    ~CountTried() { tried.fetch_add(1, std::memory_order_acq_rel); }
  } countTried{m_tried};
  if (FAILED(made)) {
    if (!m_toldUnmade) {
      Diagnose("router publications stay on the bus connection: a connection of their own to %s cannot be made (%s); "
               "trying again from time to time",
               server.c_str(), error.c_str());
      m_toldUnmade = true;
    }
    return false;
  }
  if (ConnectedServer(side->Get()) != server) {
    natsConnection_Close(side->Get());
    return false;
  }
  std::unique_lock lock(m_moveLock);
  // What the main connection holds of earlier publications reaches the server first.
  if (natsConnection_FlushTimeout(m_main->Get(), kMoveFlushTimeoutMs) != NATS_OK) {
    lock.unlock();
    natsConnection_Close(side->Get());
    return false;
  }
  std::lock_guard state(m_stateLock);
  // Lost since the attempt began: the side connection may be on the server just left.
  if (m_mainAway.load(std::memory_order_acquire) || m_mainLosses.load(std::memory_order_acquire) != losses) {
    natsConnection_Close(side->Get());
    return false;
  }
  m_side = std::move(side);
  m_onSide.store(true, std::memory_order_release);
  m_taken.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

void CPublicationLane::Run(const std::stop_token& stop) {
  std::chrono::milliseconds nextRetry = kFirstRetry;
  std::chrono::milliseconds retryIn{0};  // after an attempt that failed: when to try again
  for (;;) {
    {
      std::unique_lock lock(m_wakeLock);
      if (retryIn.count() > 0) {
        m_wake.wait_for(lock, stop, retryIn, [this] { return m_woken; });
      } else {
        m_wake.wait(lock, stop, [this] { return m_woken; });
      }
      if (stop.stop_requested()) return;
      m_woken = false;
    }
    bool sideHeld = false;
    {
      std::shared_lock lock(m_moveLock);
      sideHeld = m_side != nullptr;
    }
    // A side connection put down (the main one lost, or a publish on it failed) is closed.
    if (sideHeld && !m_onSide.load(std::memory_order_acquire)) {
      LeaveSide();
      sideHeld = false;
    }
    retryIn = std::chrono::milliseconds{0};
    if (sideHeld || !m_wanted.load(std::memory_order_relaxed)) continue;
    if (m_mainAway.load(std::memory_order_acquire)) {
      nextRetry = kFirstRetry;  // the main connection's return starts the attempts afresh
      continue;
    }
    if (TakeUpSide()) {
      nextRetry = kFirstRetry;
      m_toldUnmade = false;
    } else if (!m_mainAway.load(std::memory_order_acquire)) {
      retryIn = nextRetry;
      nextRetry = std::min<std::chrono::milliseconds>(nextRetry * 2, kLongestRetry);
    }
  }
}
