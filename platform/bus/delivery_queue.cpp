#include "platform/bus/delivery_queue.h"

#include <algorithm>
#include <array>
#include <thread>
#include <utility>

namespace {

// Spent messages taken out under the queue's lock, destroyed when the batch goes (after the
// lock is released). A fixed array, so that giving messages back allocates nothing.
class CSpentBatch {
 public:
  static constexpr std::size_t kMostMessages = 64;

  void TakeFrom(std::vector<NatsMsgPtr>& spent) {
    while (m_count < kMostMessages && !spent.empty()) {
      m_msgs[m_count++] = std::move(spent.back());
      spent.pop_back();
    }
  }

 private:
  std::array<NatsMsgPtr, kMostMessages> m_msgs;
  std::size_t m_count = 0;
};

}  // namespace

CDeliveryQueue::CDeliveryQueue(std::size_t mostMessages, std::size_t mostBytes,
                               std::chrono::microseconds idleBeforeDeliverHere)
    : m_mostMessages(std::max<std::size_t>(mostMessages, 1)),
      m_mostBytes(std::max<std::size_t>(mostBytes, 1)),
      m_idleBeforeDeliverHere(idleBeforeDeliverHere),
      m_ring(m_mostMessages) {
  // Each Push takes up to a batch of what was given back and the relay gives back at most
  // what it popped, so about half a queue and two batches are the most that wait here.
  m_spent.reserve(m_mostMessages + 2 * CSpentBatch::kMostMessages);
}

std::size_t CDeliveryQueue::PayloadBytes(const RouterDelivery& delivery) {
  const int length = delivery.msg ? natsMsg_GetDataLength(delivery.msg.get()) : 0;
  return length > 0 ? static_cast<std::size_t>(length) : 0;
}

CDeliveryQueue::PushResult CDeliveryQueue::Push(RouterDelivery& delivery, bool mayDeliverHere,
                                                IFullObserver* observer) {
  const std::size_t bytes = PayloadBytes(delivery);
  CSpentBatch spent;  // destroyed when Push returns, outside the lock
  std::unique_lock lock(m_lock);
  spent.TakeFrom(m_spent);
  if (m_closed) return PushResult::kClosed;
  if (mayDeliverHere && m_count == 0 && m_popWaiting && !m_deliveringHere &&
      std::chrono::steady_clock::now() - m_popWaitingSince >= m_idleBeforeDeliverHere) {
    m_deliveringHere = true;
    m_deliveringHereThread = std::this_thread::get_id();
    return PushResult::kDeliverHere;
  }
  const auto hasRoom = [&] {
    return m_closed || m_count == 0 || (m_count < m_mostMessages && m_bytes + bytes <= m_mostBytes);
  };
  if (!hasRoom()) {
    m_pushWaiting = true;
    if (observer != nullptr) {
      lock.unlock();
      observer->OnQueueFull(true);
      lock.lock();
    }
    m_notFull.wait(lock, hasRoom);
    m_pushWaiting = false;
    if (observer != nullptr) {
      // Only this thread pushes, so the room found stays while the lock is let go.
      lock.unlock();
      observer->OnQueueFull(false);
      lock.lock();
    }
  }
  if (m_closed) return PushResult::kClosed;
  m_ring[(m_head + m_count) % m_mostMessages] = std::move(delivery);
  ++m_count;
  m_bytes += bytes;
  if (m_popWaiting && !m_deliveringHere) m_notEmpty.notify_one();
  return PushResult::kQueued;
}

void CDeliveryQueue::DeliveredHere() {
  bool wakeRelay = false;
  {
    std::lock_guard lock(m_lock);
    m_deliveringHere = false;
    wakeRelay = m_popWaiting && m_count > 0;
  }
  if (wakeRelay) m_notEmpty.notify_one();
  m_hereEnded.notify_all();
}

void CDeliveryQueue::AwaitDeliveryHere() {
  std::unique_lock lock(m_lock);
  if (m_deliveringHere && m_deliveringHereThread == std::this_thread::get_id()) return;
  m_hereEnded.wait(lock, [this] { return !m_deliveringHere; });
}

bool CDeliveryQueue::RelayWaiting() const {
  std::lock_guard lock(m_lock);
  return m_popWaiting;
}

bool CDeliveryQueue::DeliveringHereOnThisThread() const {
  std::lock_guard lock(m_lock);
  return m_deliveringHere && m_deliveringHereThread == std::this_thread::get_id();
}

std::size_t CDeliveryQueue::PopSome(std::span<RouterDelivery> out, std::span<NatsMsgPtr> spent) {
  std::unique_lock lock(m_lock);
  if (m_closed) return 0;
  for (NatsMsgPtr& msg : spent) {
    if (msg) m_spent.push_back(std::move(msg));
  }
  const auto ready = [this] { return (m_count > 0 && !m_deliveringHere) || m_closed; };
  if (!ready()) {
    m_popWaiting = true;
    m_popWaitingSince = std::chrono::steady_clock::now();
    m_notEmpty.wait(lock, ready);
    m_popWaiting = false;
  }
  if (m_closed) return 0;
  const std::size_t taken = std::min(out.size(), m_count);
  for (std::size_t i = 0; i < taken; ++i) {
    RouterDelivery& slot = m_ring[m_head];
    m_bytes -= PayloadBytes(slot);
    out[i] = std::move(slot);
    m_head = (m_head + 1) % m_mostMessages;
  }
  m_count -= taken;
  // Half free by both bounds: the waiting Push then finds room for many, not for one.
  if (m_pushWaiting && m_count <= m_mostMessages / 2 && m_bytes <= m_mostBytes / 2) m_notFull.notify_one();
  return taken;
}

void CDeliveryQueue::Close() {
  std::vector<RouterDelivery> left;
  std::vector<NatsMsgPtr> spent;
  {
    std::lock_guard lock(m_lock);
    if (m_closed) return;
    m_closed = true;
    left.swap(m_ring);
    spent.swap(m_spent);
    m_count = 0;
    m_bytes = 0;
  }
  m_notEmpty.notify_all();
  m_notFull.notify_all();
  m_hereEnded.notify_all();
  // The messages are given back outside the lock, with `left` and `spent`.
}

std::size_t CDeliveryQueue::Size() const {
  std::lock_guard lock(m_lock);
  return m_count;
}
