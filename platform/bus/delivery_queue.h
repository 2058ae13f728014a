// The hand-over between the bus client's delivery thread and a registration's relay thread.
//
// Under load the client's delivery thread only takes a message out of its subscription
// queue, reads the sender and pushes it here; the relay thread runs the callback. So the
// client's own work per message (its queue, its locks, its wake-ups) runs beside the callback
// instead of before each call, and the callback's thread does nothing but deliver.
//
// When the relay thread has waited for idleBeforeDeliverHere on an empty queue, nothing is
// being delivered and the pusher knows of no message behind this one, Push tells the pushing
// thread to deliver the message itself (kDeliverHere) and to call DeliveredHere afterwards:
// a message that comes alone goes out without waking the relay thread, which on a virtual
// machine can take longer than the delivery. A stream of messages goes to the relay thread
// (it is then seldom idle for long, and the pusher sees the messages behind), so that the
// pusher keeps taking them in meanwhile and the relay's rate is not lost. Deliveries never
// overlap and keep the order of the pushes: one is made here only when the queue is empty and
// the relay thread waits for it, and the relay thread takes nothing while one is made here.
//
// Bounded by a count and by payload bytes: Push waits while the queue is full, so the
// messages that do not fit stay in the client's subscription queue, where its pending limits
// bound them and count what they drop. Nothing is dropped here but at Close.
//
// The relay thread gives each delivered message back through the queue (PopSome's spent),
// and Push destroys what was given back, so that the client's own cost of a destroyed
// message (its collector's lock and wake-up) falls to the client's thread, which has time to
// spare, not to the relay thread. What waits to be destroyed is bounded by what the queue
// held.
//
// Wake-ups are rare under load: Push wakes the relay thread only when that thread waits for
// an empty queue, and PopSome wakes a waiting Push only once half the queue is free, so a
// saturated relay costs a wake-up per half queue rather than one per message.
//
// One thread pushes at a time (the client delivers one message at a time); one thread pops.
// Close may be called from any thread; it wakes both and destroys what is still queued.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/bus/nats_handles.h"

struct RouterDelivery {
  NatsMsgPtr msg;
  std::uint16_t id = 0;
  std::uint32_t sender = 0;
};

class CDeliveryQueue {
 public:
  // How long the relay thread waits before a lone message is the pusher's: longer than the
  // gaps of a stream that keeps the relay busy, far shorter than those of traffic that
  // leaves it idle.
  static constexpr std::chrono::microseconds kIdleBeforeDeliverHere{200};

  // Both bounds at least 1; a single message larger than mostBytes is still taken when the
  // queue is empty.
  CDeliveryQueue(std::size_t mostMessages, std::size_t mostBytes,
                 std::chrono::microseconds idleBeforeDeliverHere = kIdleBeforeDeliverHere);
  ~CDeliveryQueue() { Close(); }
  CDeliveryQueue(const CDeliveryQueue&) = delete;
  CDeliveryQueue& operator=(const CDeliveryQueue&) = delete;

  enum class PushResult {
    kQueued,       // the relay thread delivers it
    kDeliverHere,  // the caller delivers it now and then calls DeliveredHere
    kClosed,       // the delivery is left with the caller, undelivered
  };
  // Told, outside the queue's lock and on the pushing thread, when a Push begins to wait for
  // room (true) and when that wait ends (false).
  class IFullObserver {
   public:
    virtual void OnQueueFull(bool full) = 0;

   protected:
    ~IFullObserver() = default;
  };
  // Waits for room unless the caller is to deliver, which it may only when mayDeliverHere
  // (the caller knows of no message behind this one). Destroys up to a batch (64) of the
  // messages given back.
  PushResult Push(RouterDelivery& delivery, bool mayDeliverHere = true, IFullObserver* observer = nullptr);
  // Ends a delivery that Push gave the caller.
  void DeliveredHere();
  // Waits until no delivery that Push gave a caller runs, unless it is the calling thread's.
  void AwaitDeliveryHere();
  // True while the calling thread makes a delivery that Push gave it.
  bool DeliveringHereOnThisThread() const;
  // True while the relay thread waits in PopSome.
  bool RelayWaiting() const;

  // Takes the messages in spent (delivered; null ones are skipped), then waits for at least
  // one delivery and moves up to out.size() of them into out, oldest first; 0 once closed
  // (what spent holds then stays with the caller).
  std::size_t PopSome(std::span<RouterDelivery> out, std::span<NatsMsgPtr> spent);

  void Close();

  // Deliveries queued now (for the drop episode: nothing is pending while this is 0).
  std::size_t Size() const;

 private:
  static std::size_t PayloadBytes(const RouterDelivery& delivery);

  const std::size_t m_mostMessages;
  const std::size_t m_mostBytes;
  const std::chrono::microseconds m_idleBeforeDeliverHere;

  mutable std::mutex m_lock;  // guards everything below
  std::condition_variable m_notEmpty;
  std::condition_variable m_notFull;
  std::condition_variable m_hereEnded;
  std::vector<RouterDelivery> m_ring;  // m_mostMessages slots
  std::vector<NatsMsgPtr> m_spent;     // given back, to be destroyed by the next Pushes
  std::size_t m_head = 0;              // the oldest
  std::size_t m_count = 0;
  std::size_t m_bytes = 0;
  bool m_closed = false;
  bool m_popWaiting = false;
  bool m_pushWaiting = false;
  std::chrono::steady_clock::time_point m_popWaitingSince;
  bool m_deliveringHere = false;   // from a kDeliverHere to DeliveredHere
  std::thread::id m_deliveringHereThread;
};
