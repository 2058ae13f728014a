// Measures the link's timing: the session-time period as Tavelo sees it, how long the stop
// of the heartbeat and of the listener takes while they block, and how long a connect to a
// Tavelo that is not there takes in all. Prints one line per figure; see bench/README.md.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "bench/loopback_peer.h"
#include "link/peer_link.h"
#include "link/peer_listener.h"
#include "link/session_time_heartbeat.h"
#include "link/station_address.h"
#include "wire/message_header.h"
#include "wire/message_ids.h"
#include "wire/reporter.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

// Keeps each reported line so that the bench thread can wait until another thread has reported a
// given one. The lock guards the list, which grows for as long as the reporter lives.
class CWaitableReporter final : public IReporter {
 public:
  void Report(const char* text, int) override {
    std::lock_guard lock(m_lock);
    m_lines.emplace_back(text);
    m_changed.notify_all();
  }
  // Searches the whole list, so a line reported before the call satisfies it at once. It compares
  // the full text and has no timeout.
  void WaitFor(const std::string& text) {
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [&] { return std::find(m_lines.begin(), m_lines.end(), text) != m_lines.end(); });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_lines;
};

// Takes the samples by value because it sorts its copy, which puts the minimum first and the
// maximum last. The list must not be empty, since the mean, front and back all need a sample.
void PrintStats(const char* what, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const double mean = std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
  std::printf("%-44s n=%-3zu mean %8.2f ms  min %8.2f ms  max %8.2f ms\n", what, samples.size(), mean,
              samples.front(), samples.back());
}

void SessionTimePeriod(int intervals) {
  CLoopbackPeer peer;
  CWaitableReporter reporter;
  CStationAddress station;
  CPeerLink link(reporter, "127.0.0.1", peer.Port(), station);
  link.ConnectToPeer();
  // The callback holds a reference to link, so link is declared first and is destroyed after the
  // heartbeat.
  CSessionTimeHeartbeat heartbeat(reporter, [&](const std::uint8_t* block, std::int32_t size) {
    return link.SendToPeer(block, size);
  });
  heartbeat.Enable();
  // N periods need N + 1 arrivals: 8 intervals wait for 9 frames, and the loop below takes the 8
  // differences between neighbours.
  const auto times = peer.WaitForFrames(C_MSG_ID_SESSION_TIME, static_cast<std::size_t>(intervals) + 1);
  std::vector<double> periods;
  for (std::size_t i = 1; i < times.size(); ++i) periods.push_back(Ms(times[i] - times[i - 1]).count());
  PrintStats("session-time period at Tavelo", periods);
  heartbeat.Stop();
}

// With ten runs the sleep grows from 50 ms to 860 ms in steps of 90. The send callback does
// nothing but return true, so no socket takes part in the figure.
void HeartbeatStop(int runs) {
  std::vector<double> stops;
  for (int i = 0; i < runs; ++i) {
    CWaitableReporter reporter;
    CSessionTimeHeartbeat heartbeat(reporter, [](const std::uint8_t*, std::int32_t) { return true; });
    heartbeat.Enable();
    // Stop at varying points of the one-second pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + 90 * i));
    const auto start = Clock::now();
    heartbeat.Stop();
    stops.push_back(Ms(Clock::now() - start).count());
  }
  PrintStats("heartbeat Stop during its pause", stops);
}

void ListenerStop(int runs) {
  std::vector<double> stops;
  for (int i = 0; i < runs; ++i) {
    CWaitableReporter reporter;
    CPeerListener listener(reporter, "127.0.0.1", 0, [](std::uint16_t, const std::uint8_t*, std::size_t) {});
    listener.Open();
    listener.Start();
    const bool connected = i % 2 == 0;  // even runs block in recv, odd ones in accept
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connected) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(listener.BoundPort());
      if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::perror("connect");
      // The kernel completes the handshake by itself, so connect can return while the listener is
      // still in accept. Without this wait an even run could time the wrong blocking call.
      reporter.WaitFor("Accepted Client Connection");
    }
    const auto start = Clock::now();
    listener.Stop();
    stops.push_back(Ms(Clock::now() - start).count());
    close(client);
  }
  PrintStats("listener Stop blocked in accept or recv", stops);
}

void ConnectToAbsentPeer() {
  // A port that was free a moment ago: nothing listens there.
  std::uint16_t port;
  {
    // The probe's thread blocks in accept until a client comes. The connect and close below let
    // that accept return and the read after it end. Leaving the scope closes the listening socket,
    // which gives the port up.
    CLoopbackPeer probe;
    port = probe.Port();
    const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connect(c, reinterpret_cast<sockaddr*>(&address), sizeof address);
    close(c);
  }
  CWaitableReporter reporter;
  CStationAddress station;
  CPeerLink link(reporter, "127.0.0.1", port, station);
  const auto start = Clock::now();
  link.ConnectToPeer();
  // There is one sample, so mean, minimum and maximum print the same value.
  PrintStats("ConnectToPeer, nobody listening (5 attempts)", {Ms(Clock::now() - start).count()});
}

}  // namespace

int main() {
  SessionTimePeriod(8);
  HeartbeatStop(10);
  ListenerStop(10);
  ConnectToAbsentPeer();
  return 0;
}
