// Asks a running proxy for its status on the bus (the status endpoint and the discovery
// STATS request, in turn) every interval, from a connection and a thread of its own, and
// keeps how long each answer took. Start and Stop from one thread; Stop joins the poller.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace relay_load {

struct StatusFigures {
  std::uint64_t requests = 0;
  std::uint64_t unanswered = 0;  // no answer within the request's timeout
  double p50Ms = -1, p99Ms = -1, maxMs = -1;
};

class CStatusPoller {
 public:
  CStatusPoller(std::string busUrl, std::chrono::milliseconds interval);
  ~CStatusPoller();
  void Start();
  // The figures of every request since Start.
  StatusFigures Stop();

 private:
  void Run();

  std::string m_busUrl;
  std::chrono::milliseconds m_interval;
  std::atomic<bool> m_stop{false};
  std::vector<double> m_latenciesMs;
  std::uint64_t m_unanswered = 0;
  std::uint64_t m_requests = 0;
  std::thread m_thread;
};

// Percentiles of samples (sorted in place); -1 when there are none.
double PercentileMs(std::vector<double>& samples, double p);

}  // namespace relay_load
