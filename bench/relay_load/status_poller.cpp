/*
 * Sends one status request at a time from a thread of its own and times each. The counts and
 * latencies are plain fields that this thread writes, so Stop joins it before reading them. A
 * failed connection ends the thread, which leaves 0 requests and -1 for the times.
 */
#include "bench/relay_load/status_poller.h"

#include <nats/nats.h>

#include <algorithm>
#include <stdexcept>

#include "platform/bus/nats_handles.h"

namespace relay_load {

namespace {

// Far beyond the 10 ms that an answer should take, so that a slow answer is measured
// rather than counted as lost.
constexpr std::int64_t kRequestTimeoutMs = 2000;
constexpr const char* kSubjects[] = {"corvale.taveloproxy.status", "$SRV.STATS.TaveloProxy"};

}  // namespace

CStatusPoller::CStatusPoller(std::string busUrl, std::chrono::milliseconds interval)
    : m_busUrl(std::move(busUrl)), m_interval(interval) {}

CStatusPoller::~CStatusPoller() {
  if (m_thread.joinable()) Stop();
}

// An earlier run has to be stopped first: assigning to a std::thread that is still joinable ends
// the program.
void CStatusPoller::Start() {
  m_stop = false;
  m_latenciesMs.clear();
  m_unanswered = 0;
  m_requests = 0;
  m_thread = std::thread([this] { Run(); });
}

StatusFigures CStatusPoller::Stop() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  StatusFigures f;
  f.requests = m_requests;
  f.unanswered = m_unanswered;
  f.p50Ms = PercentileMs(m_latenciesMs, 0.5);
  f.p99Ms = PercentileMs(m_latenciesMs, 0.99);
  // PercentileMs has sorted the samples in place, so the last is the largest.
  f.maxMs = m_latenciesMs.empty() ? -1 : m_latenciesMs.back();
  return f;
}

void CStatusPoller::Run() {
  natsConnection* raw = nullptr;
  if (natsConnection_ConnectTo(&raw, m_busUrl.c_str()) != NATS_OK) {
    natsConnection_Destroy(raw);
    return;
  }
  NatsConnectionPtr connection(raw);
  using Clock = std::chrono::steady_clock;
  auto next = Clock::now();
  for (std::size_t i = 0; !m_stop; ++i) {
    const auto start = Clock::now();
    natsMsg* reply = nullptr;
    const natsStatus s =
        natsConnection_RequestString(&reply, connection.get(), kSubjects[i % std::size(kSubjects)], "", kRequestTimeoutMs);
    const auto took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    natsMsg_Destroy(reply);
    ++m_requests;
    if (s == NATS_OK) {
      m_latenciesMs.push_back(took);
    } else {
      ++m_unanswered;
    }
    // Counted from the planned time, not from now: if the first answer takes 50 ms, the times 20
    // and 40 have passed, and the next two requests go out without a pause.
    next += m_interval;
    std::this_thread::sleep_until(next);  // the poll's own pace; nothing is waited for here
  }
}

double PercentileMs(std::vector<double>& samples, double p) {
  if (samples.empty()) return -1;
  std::sort(samples.begin(), samples.end());
  // With 4 samples and p = 0.5 this is index 2, the third smallest; min keeps p = 1 inside the
  // vector.
  const std::size_t at = std::min(samples.size() - 1, static_cast<std::size_t>(p * static_cast<double>(samples.size())));
  return samples[at];
}

}  // namespace relay_load
