// CPublicationLane: the connection that a router object's publications go out on.
//
// With Tavelo's stream published on the connection that also carries the router's
// deliveries to Tavelo, both ways at once meet twice on it: in the client (one lock for the
// publishing thread, the reader and the flusher) and in the server (one client lock for
// reading that connection's publications and writing its deliveries). Publications on a
// connection of their own to the same server carry about an eighth more both ways.
//
// The main connection (the bus objects' one) alone decides where the station is on the bus:
// it alone reconnects and moves, its events are the status's. The publications' connection
// (the side connection) never reconnects, goes to the server the main one is connected to,
// and is used only while nothing has been lost since it was taken up:
// - the main connection's loss (told before its client tries another server) moves the
//   publications back onto it at once, so that whatever follows a move goes where the
//   subscriptions go: into the main connection's reconnect buffer, then to its next server;
// - a side publish that fails (its connection lost, and so closed) is made again on the main
//   connection, and the side connection is given up;
// - once publications are made and the main connection is up, the lane's thread opens a side
//   connection to the main one's server; the publications move onto it only after the main
//   connection has confirmed what was published on it before (a flush, with publishers held
//   for that moment), so each publisher's order holds across the move.
// What a lost side connection had taken and not yet written is lost with it, as it would be
// with the main connection's (its write buffer goes when its socket does). A side connection
// that cannot be made (a server's limit on connections, say) is told once and tried again
// later; the publications stay on the main connection meanwhile.
//
// Only a main connection whose events are watched (BusOptions::reportConnectionEvents) gets a
// side connection; without them the lane publishes on the main connection alone.
//
// Publish and Current may be called from any thread. The destructor stops the lane's thread
// and closes the side connection (after sending what it holds, bounded).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <thread>

#include "platform/bus/bus_connection.h"
#include "platform/bus/connection_events.h"

class CPublicationLane final : private IConnectionWatch {
 public:
  // What the main connection has to confirm before the publications move off it: far
  // beyond a healthy server's answer, short enough that holding the publishers for it is
  // no stall; a server that does not answer in time keeps them.
  static constexpr std::int64_t kMoveFlushTimeoutMs = 200;
  // Between attempts at a side connection that could not be made or taken up.
  static constexpr std::chrono::seconds kFirstRetry{1};
  static constexpr std::chrono::seconds kLongestRetry{60};

  explicit CPublicationLane(std::shared_ptr<BusConnection> main);
  ~CPublicationLane();
  CPublicationLane(const CPublicationLane&) = delete;
  CPublicationLane& operator=(const CPublicationLane&) = delete;

  // natsConnection_PublishMsg on the lane's connection now.
  natsStatus Publish(natsMsg* msg);

  // The connection the publications go out on now, for a flush of what they left buffered.
  std::shared_ptr<BusConnection> Current() const;

  // Side connections tried and taken up so far (for the tests and the benchmarks).
  std::uint64_t SideConnectionsTried() const { return m_tried.load(std::memory_order_acquire); }
  std::uint64_t SideConnectionsTaken() const { return m_taken.load(std::memory_order_acquire); }
  // True while publications go out on a side connection.
  bool OnSide() const { return m_onSide.load(std::memory_order_acquire); }

 private:
  void OnConnectionLost() override;
  void OnConnectionBack() override;
  void Wake();
  void LeaveSide();
  void Run(const std::stop_token& stop);
  // One attempt at a side connection; true once it is taken up.
  bool TakeUpSide();

  const std::shared_ptr<BusConnection> m_main;
  const bool m_watched;  // the main connection's events come here

  // Shared by each publish, exclusive for taking a side connection up or putting it down:
  // a publish in progress always finishes on the connection it began on.
  mutable std::shared_mutex m_moveLock;
  std::shared_ptr<BusConnection> m_side;  // under m_moveLock; set whenever m_onSide is true

  // Guards the flags' changes against each other (the callback thread's, a failed publish's
  // and the lane thread's); publishes read them without it.
  std::mutex m_stateLock;
  std::atomic<bool> m_onSide{false};
  std::atomic<bool> m_mainAway{false};       // lost and not back yet
  std::atomic<std::uint64_t> m_mainLosses{0};
  std::atomic<bool> m_wanted{false};         // a publication was made: a side connection pays
  std::atomic<std::uint64_t> m_tried{0};
  std::atomic<std::uint64_t> m_taken{0};
  bool m_toldUnmade = false;  // the lane thread's: a failed attempt was told since the last success

  std::mutex m_wakeLock;  // guards m_woken
  std::condition_variable_any m_wake;
  bool m_woken = false;
  std::jthread m_thread;  // last: started after, and stopped before, what it uses
};
