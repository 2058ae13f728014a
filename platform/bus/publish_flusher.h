// CPublishFlusher: writes a connection's buffered publications to the server when asked,
// on a thread of its own, instead of after the client's own gathering time.
//
// The client buffers each publish and lets its flusher thread write the buffer a millisecond
// after the first publish that finds it idle: many small publishes then go out in one write,
// and a lone one waits that millisecond. Writing at once on every publish (the client's
// "send as soon as possible" option) takes the wait away but costs a write per message,
// which halves the rate of a stream. The caller knows which case it is in: when its own input
// has nothing more waiting, what it has published is all there is for now, and Request
// has it written. natsConnection_FlushTimeout is the client's only call that writes the
// buffer at once; it also waits for the server's answer to a ping (a round trip), so it runs
// here, never on the caller's thread. Requests that come while a flush runs are one more
// flush after it, so a busy caller costs at most one round trip at a time, and a flush
// finds nothing to do (natsConnection_Buffered) once the client's flusher has written it all.
//
// Request may be called from any thread and never waits for the bus. The destructor stops
// the thread: a flush in progress ends within kFlushTimeoutMs. It flushes whichever
// connection the lane publishes on at the time; the lane must outlive the flusher.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "platform/bus/publication_lane.h"

class CPublishFlusher {
 public:
  // A server that does not answer a flush within this time is left to the client's own
  // flusher; short beside the program's bound on its end, long beside any healthy answer.
  static constexpr std::int64_t kFlushTimeoutMs = 200;

  explicit CPublishFlusher(const CPublicationLane& lane);
  ~CPublishFlusher();
  CPublishFlusher(const CPublishFlusher&) = delete;
  CPublishFlusher& operator=(const CPublishFlusher&) = delete;

  void Request();

  // Flushes made so far that found something buffered (for the tests and the benchmarks).
  std::uint64_t Flushes() const;

 private:
  void Run(const std::stop_token& stop);

  const CPublicationLane& m_lane;
  mutable std::mutex m_lock;        // guards the members below
  std::condition_variable_any m_wake;
  bool m_requested = false;
  bool m_waiting = false;           // m_thread waits for a request
  std::uint64_t m_flushes = 0;
  std::jthread m_thread;            // last: started after, and stopped before, what it uses
};
