#include "platform/bus/publish_flusher.h"

CPublishFlusher::CPublishFlusher(const CPublicationLane& lane)
    : m_lane(lane), m_thread([this](std::stop_token stop) { Run(stop); }) {}

CPublishFlusher::~CPublishFlusher() {
  m_thread.request_stop();  // wakes the wait through the stop token
  m_thread.join();
}

void CPublishFlusher::Request() {
  std::lock_guard lock(m_lock);
  if (m_requested) return;
  m_requested = true;
  // A flush in progress sees the request when it ends; only a waiting thread needs a wake-up.
  if (m_waiting) m_wake.notify_one();
}

std::uint64_t CPublishFlusher::Flushes() const {
  std::lock_guard lock(m_lock);
  return m_flushes;
}

void CPublishFlusher::Run(const std::stop_token& stop) {
  std::unique_lock lock(m_lock);
  for (;;) {
    m_waiting = true;
    const bool requested = m_wake.wait(lock, stop, [this] { return m_requested; });
    m_waiting = false;
    if (!requested) return;  // stop requested
    m_requested = false;
    lock.unlock();
    // Nothing buffered: the client's flusher has written it, or the connection is closed (-1).
    // While it reconnects the client keeps what is published for the new server.
    const std::shared_ptr<BusConnection> bus = m_lane.Current();
    const bool buffered = bus->IsConnected() && natsConnection_Buffered(bus->Get()) > 0;
    if (buffered) (void)natsConnection_FlushTimeout(bus->Get(), kFlushTimeoutMs);
    lock.lock();
    if (buffered) ++m_flushes;
  }
}
