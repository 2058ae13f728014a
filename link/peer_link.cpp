#include "link/peer_link.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/diag/diagnostics.h"
#include "platform/net/host.h"
#include "platform/net/tcp.h"
#include "wire/address_messages.h"
#include "wire/message_header.h"
#include "wire/reporter.h"

namespace {

// Why a connection counts as lost, for the diagnostic line.
std::string LossCause(int cause, std::chrono::milliseconds progressTimeout) {
  if (cause == 0) return "Tavelo closed it";
  if (cause == ETIMEDOUT) return "Tavelo acknowledged nothing for " + std::to_string(progressTimeout.count()) + " ms";
  return SystemErrorText(cause);
}

std::int64_t NowUnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

CPeerLink::CPeerLink(IReporter& reporter, std::string peerHost, std::uint16_t peerPort, const CStationAddress& station,
                     PauseFn pause, std::chrono::milliseconds sendProgressTimeout)
    : m_reporter(reporter), m_peerHost(std::move(peerHost)), m_peerPort(peerPort), m_station(station),
      m_pause(std::move(pause)), m_sendProgressTimeout(sendProgressTimeout) {}

CPeerLink::~CPeerLink() { Close(); }

void CPeerLink::ConnectToPeer() {
  const std::optional<Ipv4Address> resolved = ResolveIpv4(m_peerHost.c_str());
  if (!resolved) Diagnose("PeerHost %s does not resolve to an IPv4 address", m_peerHost.c_str());
  const Ipv4Endpoint peer{resolved.value_or(kIpv4None), m_peerPort};
  {
    std::lock_guard lock(m_sendLock);
    m_peerAddr = peer;
    m_peerAddrKnown = true;
  }

  char text[kReportTextSize] = {};
  int failed = 0;
  int lastError = 0;
  CSocket connected;
  while (failed < kConnectAttempts) {
    if (m_interrupted) return;
    int error = 0;
    // A socket whose connect failed is not connected again: each attempt has its own.
    CSocket socket = CreateTcpSocket(&error);
    if (!socket.Valid()) {
      std::snprintf(text, sizeof text, "socket failed with error: %ld\n", static_cast<long>(error));
      m_reporter.Report(text, kErrorPane);
      lastError = error;
    } else if (SocketConnect(socket, peer, kConnectAttemptTimeout, &lastError)) {
      connected = std::move(socket);
      break;
    }
    Pause(kConnectAttemptPause);
    ++failed;
  }
  if (!connected.Valid()) {
    std::snprintf(text, sizeof text, "Failed to Connect to Tavelo after %d attempts", failed);
    m_reporter.Report(text, kErrorPane);
    Diagnose("cannot connect to Tavelo at %s port %u (PeerHost %s): %s", FormatIpv4(peer.address).c_str(),
             static_cast<unsigned>(peer.port), m_peerHost.c_str(), SystemErrorText(lastError).c_str());
    return;
  }

  std::lock_guard lock(m_sendLock);
  if (m_closed) return;
  InstallLocked(std::move(connected));
  NoteLinkState(TaveloLinkState::kConnected);
  std::snprintf(text, sizeof text, "Connected to Tavelo after %d attempts", failed);
  m_reporter.Report(text, kStatusPane);
  // Sent here rather than through SendToPeer: a Tavelo that closes at once is then found
  // lost by the next block, whose recovery introduces the station on the new connection,
  // instead of the request going out twice.
  const TaveloRequestMessage request = BuildTaveloRequestMessage(m_station.Get());
  SendLocked(request.data(), request.size());
}

PeerSendOutcome CPeerLink::SendBlock(const std::uint8_t* block, std::int32_t size) {
  std::lock_guard lock(m_sendLock);
  // Once shutdown has begun the link neither sends nor reconnects.
  if (m_closed || m_interrupted) return PeerSendOutcome::kShutDown;
  if (m_peerSocket.Valid()) NoticeLossLocked();
  if (!m_peerSocket.Valid()) {
    switch (RecoverLocked()) {
      case Recovery::kIntroduced:
        break;
      case Recovery::kReconnectFailed:
        // As ever for a link without a socket: reported, and the block is dropped.
        return PeerSendOutcome::kNoConnection;
      case Recovery::kNotIntroduced:
        return m_interrupted ? PeerSendOutcome::kShutDown : PeerSendOutcome::kSendFailed;
    }
  }
  if (size <= 0 || block == nullptr) return PeerSendOutcome::kNothingToSend;
  if (SendLocked(block, static_cast<std::size_t>(size))) return PeerSendOutcome::kSent;
  if (m_interrupted) return PeerSendOutcome::kShutDown;
  // The connection was lost under this block (reported). It goes once more, whole, on a
  // fresh connection: what the old one took of it ended with that connection.
  switch (RecoverLocked()) {
    case Recovery::kIntroduced:
      break;
    case Recovery::kReconnectFailed:
      return PeerSendOutcome::kLostUnreachable;
    case Recovery::kNotIntroduced:
      return m_interrupted ? PeerSendOutcome::kShutDown : PeerSendOutcome::kSendFailed;
  }
  if (SendLocked(block, static_cast<std::size_t>(size))) return PeerSendOutcome::kSent;
  return m_interrupted ? PeerSendOutcome::kShutDown : PeerSendOutcome::kSendFailed;
}

void CPeerLink::NoticeLossLocked() {
  if (!m_peerEvents.MayHaveNews()) return;
  int error = 0;
  PeerState state = SocketPollPeer(m_peerSocket, &error);
  if (state == PeerState::kDataWaiting) {
    // Tavelo has nothing to say on this connection, so its bytes carry nothing to act on;
    // they are dropped rather than taken for a fault, so that a Tavelo that writes anyway
    // keeps its link. All of them go: a close queued behind them reaches this side only once
    // they are read, since the bytes that Tavelo could not yet send wait for the room.
    bool ended = false;
    SocketDiscardWaiting(m_peerSocket, kUnexpectedBytesDiscardLimit, &ended);
    state = ended ? PeerState::kClosed : SocketPollPeer(m_peerSocket, &error);
  }
  if (state == PeerState::kClosed) LoseConnectionLocked(0);
  if (state == PeerState::kReset) LoseConnectionLocked(error != 0 ? error : ECONNRESET);
}

CPeerLink::Recovery CPeerLink::RecoverLocked() {
  if (m_interrupted) return Recovery::kNotIntroduced;
  m_reporter.Report("Unable to send data, client socket to server is not available", kErrorPane);
  if (!ReconnectLocked()) {
    m_reporter.Report("Attempt to reconnect to server failed", kErrorPane);
    return Recovery::kReconnectFailed;
  }
  NoteLinkState(TaveloLinkState::kConnected, true);
  const TaveloRequestMessage request = BuildTaveloRequestMessage(m_station.Get());
  return SendLocked(request.data(), request.size()) ? Recovery::kIntroduced : Recovery::kNotIntroduced;
}

bool CPeerLink::ReconnectLocked() {
  // Before ConnectToPeer there is no peer address to go back to.
  if (!m_peerAddrKnown || m_interrupted) return false;
  int error = 0;
  CSocket socket = CreateTcpSocket(&error);
  if (!socket.Valid() || !SocketConnect(socket, m_peerAddr, kReconnectTimeout, &error)) {
    Diagnose("cannot reconnect to Tavelo at %s port %u: %s", FormatIpv4(m_peerAddr.address).c_str(),
             static_cast<unsigned>(m_peerAddr.port), SystemErrorText(error).c_str());
    return false;
  }
  InstallLocked(std::move(socket));
  return true;
}

bool CPeerLink::SendLocked(const std::uint8_t* data, std::size_t size) {
  int error = 0;
  if (SocketSendAllWithProgress(m_peerSocket, data, size, m_sendProgressTimeout, nullptr, &error)) return true;
  LoseConnectionLocked(error);
  return false;
}

void CPeerLink::LoseConnectionLocked(int cause) {
  // A send that Interrupt woke at shutdown is no lost connection: no newer block follows, so
  // the close stays orderly and what is queued still goes out.
  if (m_interrupted) {
    CloseSocketLocked();
    return;
  }
  // Nothing leads a broken connection back by itself: without a socket, the recovery path
  // reconnects. What Tavelo has not acknowledged is thrown away by a reset rather than left
  // to drain after the close, where it would reach Tavelo after the newer blocks of the next
  // connection.
  const std::uint64_t undelivered = SocketUnacknowledged(m_peerSocket).value_or(0);
  CloseSocketLocked(false);
  std::uint64_t total = 0;
  {
    std::lock_guard statusLock(m_statusLock);
    m_status.undelivered.atLastLoss = undelivered;
    m_status.undelivered.total += undelivered;
    total = m_status.undelivered.total;
    // One step with the count, so that a reader never sees the loss without its bytes.
    m_status.state = TaveloLinkState::kLost;
    m_status.sinceUnixMs = NowUnixMs();
  }
  m_reporter.Report("Connection to Tavelo lost", kErrorPane);
  Diagnose("connection to Tavelo lost (%s); reset with %llu bytes not delivered (%llu in all)",
           LossCause(cause, m_sendProgressTimeout).c_str(),
           static_cast<unsigned long long>(undelivered), static_cast<unsigned long long>(total));
}

UndeliveredBytes CPeerLink::Undelivered() const {
  std::lock_guard statusLock(m_statusLock);
  return m_status.undelivered;
}

PeerLinkStatus CPeerLink::Status() const {
  std::lock_guard statusLock(m_statusLock);
  return m_status;
}

void CPeerLink::NoteLinkState(TaveloLinkState state, bool reconnect) {
  std::lock_guard statusLock(m_statusLock);
  m_status.state = state;
  m_status.sinceUnixMs = NowUnixMs();
  if (reconnect) ++m_status.reconnects;
}

void CPeerLink::InstallLocked(CSocket socket) {
  CloseSocketLocked();
  std::lock_guard fdLock(m_fdLock);
  m_liveFd = socket.Fd();
  m_peerSocket = std::move(socket);
  m_peerEvents = CPeerEvents(m_peerSocket);
  // An Interrupt that came before this socket existed still applies to it.
  if (m_interrupted) m_peerSocket.Shutdown();
}

void CPeerLink::CloseSocketLocked(bool gently) {
  std::lock_guard fdLock(m_fdLock);
  m_liveFd = -1;
  m_peerEvents = CPeerEvents();
  if (gently) {
    m_peerSocket.Close();
  } else {
    m_peerSocket.Abort();
  }
}

void CPeerLink::Interrupt() {
  {
    std::lock_guard lock(m_pauseLock);
    m_interrupted = true;
  }
  m_pauseWake.notify_all();
  std::lock_guard fdLock(m_fdLock);
  if (m_liveFd >= 0) ::shutdown(m_liveFd, SHUT_RDWR);
}

void CPeerLink::Close() {
  Interrupt();
  std::lock_guard lock(m_sendLock);
  m_closed = true;
  CloseSocketLocked();
}

void CPeerLink::Pause(std::chrono::milliseconds duration) {
  if (m_pause) {
    m_pause(duration);
    return;
  }
  std::unique_lock lock(m_pauseLock);
  m_pauseWake.wait_for(lock, duration, [this] { return m_interrupted.load(); });
}
