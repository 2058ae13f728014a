/*
 * Drives one proxy session from a single poll loop. Inbound bytes pass through the reassembler to
 * OnFrame, which logs and records each frame and, on a request message, has BeginConnect schedule
 * the outbound connection. TryConnect opens it on a later pass, and PlayDueStep then sends the
 * steps as they fall due. The handlers steer the loop through shared members: m_stop, the optional
 * m_nextConnectAttempt, and m_nextStep, where a value equal to StepCount() means nothing is left
 * to play. Listen must succeed before Run for the proxy to be able to connect.
 */
#include "tools/tavelo_sim/tavelo_sim.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>

#include "tools/common/tool_text.h"
#include "tools/tavelo_sim/frame_printer.h"
#include "wire/byte_order.h"
#include "wire/message_header.h"
#include "wire/message_ids.h"

namespace tavelo_sim {
namespace {

// The proxy sends at most 50000 bytes in a block; one read of 64 KiB takes a whole one.
constexpr std::size_t kReceiveBufferSize = 65536;
constexpr std::uint32_t kResponseValue = 1;
constexpr int kAcceptBackOffMs = 200;

// RFC 3339 with the zone offset, as every tool writes its times.
std::string TimeText() { return Rfc3339Text(std::chrono::system_clock::now()); }

// Copies the text at once, since strerror may reuse its buffer on a later call.
std::string ErrnoText(int error) { return std::strerror(error); }

}  // namespace

// Opens no socket. out stays the caller's: it is written and flushed here but not closed.
CTaveloSim::CTaveloSim(SimOptions options, Scenario scenario, std::FILE* out)
    : m_options(std::move(options)), m_scenario(std::move(scenario)), m_out(out) {}

int CTaveloSim::Listen() {
  FdResult result = ListenTcp(m_options.listenAddress, m_options.port);
  if (!result.fd) return result.error;
  m_listener = std::move(result.fd);
  return 0;
}

void CTaveloSim::Line(const std::string& text) {
  std::fprintf(m_out, "%s %s\n", TimeText().c_str(), text.c_str());
  std::fflush(m_out);
}

// Each pass first does what is due by the clock, then waits in poll, then serves the ready
// descriptors. The status is 1 when poll or the record file failed and 0 otherwise, also when
// connecting to the proxy's listener was given up.
int CTaveloSim::Run(int signalFd) {
  const auto start = Clock::now();
  // Gives a replay started by connectAtStart a time to count from before the proxy has connected;
  // OnListenerReady replaces it.
  m_sessionStart = start;
  if (m_options.seconds > 0) m_endAt = start + std::chrono::seconds(m_options.seconds);
  if (m_options.connectAtStart) BeginConnect(start);

  while (!m_stop) {
    const auto now = Clock::now();
    if (m_endAt && now >= *m_endAt) {
      Line("-- " + std::to_string(m_options.seconds) + " s have passed");
      break;
    }
    if (m_nextConnectAttempt && now >= *m_nextConnectAttempt) TryConnect(now);
    PlayDueStep(now);

    // Fixed slots so that each event is told apart by where it stands.
    enum { kSignal, kListener, kInbound, kOutbound, kSlots };
    std::array<pollfd, kSlots> fds{};
    // poll skips negative descriptors and leaves their revents 0, so an unused slot, or a signalFd
    // of -1, needs no special case.
    for (auto& p : fds) p.fd = -1;
    fds[kSignal] = {signalFd, POLLIN, 0};
    // The listener is watched only while no proxy connection is open, so there is one at a time; a
    // second one waits in the backlog until the first ends.
    if (!m_inbound && now >= m_listenPausedUntil) fds[kListener] = {m_listener.Get(), POLLIN, 0};
    if (m_inbound) fds[kInbound] = {m_inbound.Get(), POLLIN, 0};
    if (m_outbound) fds[kOutbound] = {m_outbound.Get(), POLLIN, 0};

    // The clock is read again because TryConnect and the sends above may have blocked since now
    // was taken.
    const int ready = ::poll(fds.data(), fds.size(), PollTimeoutMs(Clock::now()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      Line("-- poll failed: " + ErrnoText(errno));
      return 1;
    }
    if (fds[kSignal].revents != 0) OnSignal(signalFd);
    if (m_stop) break;
    if (fds[kListener].revents != 0) OnListenerReady();
    if (fds[kInbound].revents != 0) OnInboundReady();
    // m_outbound is tested again because OnInboundReady may just have closed it, through a new
    // request message or the end of the proxy's connection.
    if (fds[kOutbound].revents != 0 && m_outbound) OnOutboundReady();
  }
  Line("-- ended: received " + std::to_string(m_framesReceived) + " frames (" +
       std::to_string(m_heartbeatsReceived) + " heartbeats), sent " +
       std::to_string(m_framesSent) + " frames");
  return m_recordFailed ? 1 : 0;
}

// Returns the wait until the earliest pending deadline, or -1 to wait for a descriptor alone. Each
// timer that Run or PlayDueStep acts on must be considered here, or the loop could sleep past it.
int CTaveloSim::PollTimeoutMs(Clock::time_point now) const {
  std::optional<Clock::time_point> next = m_endAt;
  auto consider = [&next](Clock::time_point t) { next = next ? std::min(*next, t) : t; };
  if (m_nextConnectAttempt) consider(*m_nextConnectAttempt);
  if (m_outbound && m_nextStep < StepCount()) consider(m_nextStepAt);
  if (!m_inbound && now < m_listenPausedUntil) consider(m_listenPausedUntil);
  if (!next) return -1;
  if (*next <= now) return 0;
  // Rounded up, so the loop does not wake a moment early and spin until the deadline.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
  // With 0.4 ms left the wait is 1 ms. The cap of 60 s keeps a far deadline within int; the loop
  // then just wakes early and works out the wait again.
  return static_cast<int>(std::min<long long>(wait, 60'000));
}

void CTaveloSim::OnSignal(int signalFd) {
  signalfd_siginfo info{};
  // Without a whole record the signal can't be told, so the run ends.
  if (::read(signalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
    m_stop = true;
    return;
  }
  if (info.ssi_signo == SIGUSR1) {
    // Tavelo going away and coming back: the proxy's connection ends, the listener stays.
    if (m_inbound) {
      EndInbound("SIGUSR1: closed the proxy's connection");
    } else {
      Line("-- SIGUSR1: no connection of the proxy's to close");
    }
    return;
  }
  Line(std::string("-- ") + (info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM") + ": ending");
  m_stop = true;
}

void CTaveloSim::OnListenerReady() {
  std::string peer;
  FdResult result = AcceptConnection(m_listener.Get(), peer);
  if (!result.fd) {
    // A failing accept (out of descriptors, say) is retried after a pause, not in a spin.
    Line("-- accept failed: " + ErrnoText(result.error));
    m_listenPausedUntil = Clock::now() + std::chrono::milliseconds(kAcceptBackOffMs);
    return;
  }
  // The reassembler, heartbeat count and session start begin afresh, so nothing of an earlier
  // connection reaches this one. A replay's offsets count from this m_sessionStart.
  m_inbound = std::move(result.fd);
  m_reassembler.Reset();
  m_sessionHeartbeats = 0;
  m_sessionStart = Clock::now();
  Record(FrameRecord::Kind::kSession, {}, peer);
  Line("-- proxy connected from " + peer);
}

// Does one receive for each wake-up. Bytes left in the socket make the next poll return at once,
// so a busy proxy does not keep the signal and the timers waiting.
void CTaveloSim::OnInboundReady() {
  std::array<std::uint8_t, kReceiveBufferSize> buffer;
  int error = 0;
  const ssize_t n = ReceiveSome(m_inbound.Get(), buffer, error);
  if (n <= 0) {
    EndInbound(n == 0 ? "the proxy closed its connection" : "the proxy's connection failed: " + ErrnoText(error));
    return;
  }
  const std::size_t dropped = m_reassembler.Feed(
      std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)),
      [this](std::span<const std::uint8_t> frame) { OnFrame(frame); });
  if (dropped > 0) {
    Line("-- a header with a length below 4 cannot be stepped over: " + std::to_string(dropped) +
         " bytes dropped");
  }
}

// Needs at least the two ID bytes in frame. The heartbeat is counted before the frame is
// described, so the first one of a session is described with a count of 1. BeginConnect comes
// last, so the request's RX line precedes any line about closing the old connection.
void CTaveloSim::OnFrame(std::span<const std::uint8_t> frame) {
  const std::uint16_t id = LoadU16(frame.data());
  ++m_framesReceived;
  if (id == C_MSG_ID_SESSION_TIME) {
    ++m_heartbeatsReceived;
    ++m_sessionHeartbeats;
  }
  Record(FrameRecord::Kind::kRx, frame);
  Line("RX " + DescribeFrame(frame, m_sessionHeartbeats));
  if (id == C_MSG_ID_TAVELO_REQUEST_MESSAGE) BeginConnect(Clock::now());
}

void CTaveloSim::EndInbound(const std::string& why) {
  // Pending must be read before Reset clears it.
  if (m_reassembler.Pending() > 0) {
    Line("-- " + std::to_string(m_reassembler.Pending()) + " bytes of an unfinished frame dropped");
  }
  m_reassembler.Reset();
  m_inbound.Close();
  Line("-- " + why + " (" + std::to_string(m_sessionHeartbeats) + " heartbeats)");
  // One proxy session is both connections: the next request opens a new one.
  EndSession();
  if (m_options.once) {
    m_stop = true;
  } else {
    Line("-- awaiting the proxy's next connection");
  }
}

// Also stops a connect still being retried. Setting m_nextStep to StepCount() keeps PlayDueStep
// and PollTimeoutMs from acting on an old m_nextStepAt. With no session open it does no harm and
// prints nothing.
void CTaveloSim::EndSession() {
  if (m_outbound) Line("-- closing the connection to the proxy's listener");
  m_outbound.Close();
  m_nextConnectAttempt.reset();
  m_nextStep = StepCount();
}

// Only schedules the attempt; Run makes it on its next pass. A request that arrives while steps
// are being played drops that connection and starts over from the first step.
void CTaveloSim::BeginConnect(Clock::time_point now) {
  EndSession();
  m_nextConnectAttempt = now;
  m_connectGiveUpAt = now + std::chrono::milliseconds(kConnectGiveUpMs);
}

// Blocks the loop while it connects, for about kConnectAttemptTimeoutMs at most; signals wait in
// the signalfd meanwhile.
void CTaveloSim::TryConnect(Clock::time_point now) {
  FdResult result = ConnectTcp(kProxyListenerAddress, m_options.proxyPort, kConnectAttemptTimeoutMs);
  const std::string where = std::string(kProxyListenerAddress) + ":" + std::to_string(m_options.proxyPort);
  if (!result.fd) {
    // now is the time before the attempt, so the last try is the first one begun at or after the
    // deadline. An attempt refused at 9.95 s is followed by one at about 10.05 s, and if that
    // fails too, connecting is given up.
    if (now >= m_connectGiveUpAt) {
      Line("-- gave up connecting to the proxy's listener " + where + ": " + ErrnoText(result.error));
      m_nextConnectAttempt.reset();
    } else {
      m_nextConnectAttempt = now + std::chrono::milliseconds(kConnectRetryMs);
    }
    return;
  }
  m_nextConnectAttempt.reset();
  m_outbound = std::move(result.fd);
  Line("-- connected to the proxy's listener " + where);
  // A replay holds the recorded response message among its frames.
  if (!m_replay && !SendFrame(BuildResponseMessage(kResponseValue))) return;
  m_nextStep = 0;
  ScheduleStep(Clock::now());
}

// Scenario delays run from the previous send: a delayMs of 500 after a send at 2.0 s gives 2.5 s.
// Replay offsets run from m_sessionStart, so a late connection does not shift them and overdue
// frames go out at once.
void CTaveloSim::ScheduleStep(Clock::time_point previousSend) {
  if (m_nextStep >= StepCount()) return;
  if (m_replay) {
    m_nextStepAt = m_sessionStart + std::chrono::nanoseconds((*m_replay)[m_nextStep].offsetNs);
  } else {
    m_nextStepAt = previousSend + std::chrono::milliseconds(m_scenario[m_nextStep].delayMs);
  }
}

// Sends every step already due, all measured against the same now: a following scenario step with
// a delay of 0 goes out in this pass, one with 250 ms waits for a later one.
void CTaveloSim::PlayDueStep(Clock::time_point now) {
  while (m_outbound && m_nextStep < StepCount() && now >= m_nextStepAt) {
    // Returns without advancing, since the failed send has already set m_nextStep to StepCount()
    // and adding one would pass the end.
    if (!SendFrame(m_replay ? (*m_replay)[m_nextStep].frame : m_scenario[m_nextStep].frame)) return;
    ++m_nextStep;
    if (m_nextStep == StepCount()) {
      Line(m_replay ? "-- replay played" : "-- scenario played");
    } else {
      ScheduleStep(now);
    }
  }
}

// Needs an open m_outbound. A failed send may have left part of a frame in the stream, where the
// next frame could not be told from its rest, so the whole connection is ended. Only frames sent
// in full are counted and recorded.
bool CTaveloSim::SendFrame(std::span<const std::uint8_t> frame) {
  if (const int error = SendAll(m_outbound.Get(), frame); error != 0) {
    Line("-- send to the proxy's listener failed: " + ErrnoText(error));
    EndSession();
    return false;
  }
  ++m_framesSent;
  Record(FrameRecord::Kind::kTx, frame);
  Line("TX " + DescribeFrame(frame, 0));
  return true;
}

void CTaveloSim::OnOutboundReady() {
  std::array<std::uint8_t, 4096> buffer;
  int error = 0;
  const ssize_t n = ReceiveSome(m_outbound.Get(), buffer, error);
  if (n > 0) {
    Line("-- " + std::to_string(n) + " bytes from the proxy's listener, which sends nothing; ignored");
    return;
  }
  Line(n == 0 ? "-- the proxy's listener closed the connection"
              : "-- the connection to the proxy's listener failed: " + ErrnoText(error));
  // No retry is pending while m_outbound is open, so after this only a new request message leads
  // to another connection.
  m_outbound.Close();
  m_nextStep = StepCount();
}

// Does nothing without a record file. After the first failed append nothing more is written,
// though frames may still be handled before the loop ends.
void CTaveloSim::Record(FrameRecord::Kind kind, std::span<const std::uint8_t> frame, const std::string& peer) {
  if (m_record == nullptr) return;
  FrameRecord record;
  record.time = Rfc3339Text(std::chrono::system_clock::now());
  record.monoNs = MonotonicNs();
  record.kind = kind;
  record.peer = peer;
  record.frame.assign(frame.begin(), frame.end());
  const std::string line = FrameRecordLine(record);
  // Written at once, so a simulator that is killed leaves every frame it saw; a record that
  // lost a frame is no record of the session, so the simulator ends.
  if (!m_recordFailed && !m_record->Append(line)) {
    m_recordFailed = true;
    m_stop = true;
    Line("-- writing the record file failed: " + ErrnoText(m_record->Error()));
    std::fprintf(stderr, "tavelo-sim: writing the record file failed: %s\n", ErrnoText(m_record->Error()).c_str());
  }
}

}  // namespace tavelo_sim
