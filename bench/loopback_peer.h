// A stand-in for Tavelo's port in the benchmarks: listens on 127.0.0.1 (a free port), accepts
// one connection and reads it on its own thread, timestamping each whole 24-byte heartbeat
// and counting every byte.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class CLoopbackPeer {
 public:
  using Clock = std::chrono::steady_clock;

  CLoopbackPeer();  // throws std::runtime_error when it cannot listen
  ~CLoopbackPeer();
  CLoopbackPeer(const CLoopbackPeer&) = delete;
  CLoopbackPeer& operator=(const CLoopbackPeer&) = delete;

  std::uint16_t Port() const { return m_port; }
  std::uint64_t BytesRead() const { return m_bytes.load(); }
  // Waits until count frames with the given ID have arrived; their arrival times.
  std::vector<Clock::time_point> WaitForFrames(std::uint16_t id, std::size_t count);
  // Waits until at least count bytes have arrived.
  void WaitForBytes(std::uint64_t count);

 private:
  void Run();

  int m_listener = -1;
  std::uint16_t m_port = 0;
  std::atomic<std::uint64_t> m_bytes{0};
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::pair<std::uint16_t, Clock::time_point>> m_frames;
  std::atomic<int> m_connection{-1};
  std::thread m_thread;
};
