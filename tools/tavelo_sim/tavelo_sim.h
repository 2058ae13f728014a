// CTaveloSim: the simulator's one loop. It listens for the proxy's outbound connection,
// prints every frame that arrives on it, and answers each request message by opening its
// own connection to the proxy's listener, sending the response message and playing the
// scenario there. Everything runs on the thread that calls Run: one poll loop over the
// sockets, the signal descriptor and the scenario's timers, so no state is shared
// between threads. Every line goes to `out`, flushed at once, so scripts can follow it.
// With a record file, every frame each way and every session start is written to it too
// (frame_record.h); with a replay, the recorded frames are sent instead of the response
// message and the scenario, each at its recorded time after the proxy's connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "tools/tavelo_sim/frame_reassembler.h"
#include "tools/common/record_file.h"
#include "tools/tavelo_sim/frame_record.h"
#include "tools/tavelo_sim/scenario.h"
#include "tools/tavelo_sim/sim_options.h"
#include "tools/tavelo_sim/sim_socket.h"

namespace tavelo_sim {

// The proxy's listener accepts on the loopback address only.
inline constexpr const char* kProxyListenerAddress = "127.0.0.1";
// The proxy starts its listener only after it has sent the request message, so the first
// attempts may be refused: retry for a while.
inline constexpr int kConnectRetryMs = 100;
inline constexpr int kConnectGiveUpMs = 10000;
inline constexpr int kConnectAttemptTimeoutMs = 2000;

class CTaveloSim {
 public:
  CTaveloSim(SimOptions options, Scenario scenario, std::FILE* out);

  // Before Run: write the record to `record` (owned by the caller, open until Run returns).
  // A line that cannot be written ends Run with 1, the cause on standard error.
  void SetRecordFile(CRecordFile* record) { m_record = record; }
  // Before Run: send these frames instead of the response message and the scenario.
  void SetReplay(std::vector<ReplayStep> steps) { m_replay = std::move(steps); }

  // Binds the listening socket. Returns 0 or the errno (EADDRINUSE for a busy port).
  int Listen();
  // The port listened on (the one picked when --port was 0).
  std::uint16_t Port() const { return LocalPort(m_listener.Get()); }
  // Runs until --seconds have passed, --once's connection has closed, or signalFd (a
  // signalfd for SIGINT and SIGTERM, or -1) becomes readable. Returns the exit status.
  int Run(int signalFd);

 private:
  using Clock = std::chrono::steady_clock;

  void Line(const std::string& text);
  void OnSignal(int signalFd);
  void OnListenerReady();
  void OnInboundReady();
  void OnOutboundReady();
  void OnFrame(std::span<const std::uint8_t> frame);
  void EndInbound(const std::string& why);
  void EndSession();
  void BeginConnect(Clock::time_point now);
  void TryConnect(Clock::time_point now);
  void PlayDueStep(Clock::time_point now);
  bool SendFrame(std::span<const std::uint8_t> frame);
  int PollTimeoutMs(Clock::time_point now) const;
  std::size_t StepCount() const { return m_replay ? m_replay->size() : m_scenario.size(); }
  void ScheduleStep(Clock::time_point previousSend);
  void Record(FrameRecord::Kind kind, std::span<const std::uint8_t> frame, const std::string& peer = {});

  SimOptions m_options;
  Scenario m_scenario;
  std::FILE* m_out;
  CRecordFile* m_record = nullptr;
  bool m_recordFailed = false;
  std::optional<std::vector<ReplayStep>> m_replay;
  Clock::time_point m_sessionStart{};  // the proxy's connection, or the start of the run
  bool m_stop = false;
  std::optional<Clock::time_point> m_endAt;

  CFd m_listener;
  Clock::time_point m_listenPausedUntil{};

  // The proxy's connection to the simulator.
  CFd m_inbound;
  CFrameReassembler m_reassembler;
  std::uint64_t m_sessionHeartbeats = 0;

  // The simulator's connection to the proxy's listener, and the scenario played on it.
  CFd m_outbound;
  std::optional<Clock::time_point> m_nextConnectAttempt;
  Clock::time_point m_connectGiveUpAt{};
  std::size_t m_nextStep = 0;
  Clock::time_point m_nextStepAt{};

  std::uint64_t m_framesReceived = 0;
  std::uint64_t m_heartbeatsReceived = 0;
  std::uint64_t m_framesSent = 0;
};

}  // namespace tavelo_sim
