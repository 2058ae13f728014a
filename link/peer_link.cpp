#include "link/peer_link.h"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "link/batch_send.h"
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
                     PauseFn pause, std::chrono::milliseconds sendProgressTimeout, int sendBuffer)
    : m_reporter(reporter), m_peerHost(std::move(peerHost)), m_peerPort(peerPort), m_station(station),
      m_pause(std::move(pause)), m_sendProgressTimeout(sendProgressTimeout), m_sendBuffer(sendBuffer) {}

CPeerLink::~CPeerLink() { Close(); }

void CPeerLink::ConnectToPeer() {
  const std::optional<Ipv4Address> resolved = ResolveIpv4(m_peerHost.c_str());
  if (!resolved) Diagnose("PeerHost %s does not resolve to an IPv4 address", m_peerHost.c_str());
  const Ipv4Endpoint peer{resolved.value_or(kIpv4None), m_peerPort};
  {
    std::lock_guard lock(m_sendLock);
    // What a batch holds was handed over before this start: it meets the link as it was.
    WriteBatchLocked();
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
  // A block without bytes still takes its turn: a link without a socket reports and tries
  // its reconnect for it, as for any other.
  const std::int32_t blockSize = block == nullptr || size <= 0 ? 0 : size;
  std::lock_guard lock(m_sendLock);
  if (OnBatchThread()) {
    QueueLocked(block, static_cast<std::size_t>(blockSize), false, 0, blockSize);
    if (m_batchBlocks >= kBatchBlocks || m_batchBlockBytes >= kBatchBytes) WriteBatchLocked();
    return PeerSendOutcome::kQueued;
  }
  // Behind whatever a batch holds, and written with it; the block is sent from where it is.
  BatchEntry entry;
  entry.callers = true;
  entry.callersBytes = block;
  entry.size = blockSize;
  m_batch.push_back(entry);
  WriteBatchLocked();
  return m_callerOutcome;
}

void CPeerLink::BeginBatch(IPeerBatchSink& sink) {
  std::lock_guard lock(m_sendLock);
  WriteBatchLocked();
  m_batchSink = &sink;
  m_batchThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
  if (m_batch.capacity() == 0) {
    m_batch.reserve(4 * kBatchBlocks);
    m_batchBytes.reserve(kBatchBytes + kBatchBytes / 4);
  }
}

void CPeerLink::EndBatch() {
  std::lock_guard lock(m_sendLock);
  WriteBatchLocked();
  m_batchSink = nullptr;
  m_batchThread.store(std::thread::id(), std::memory_order_relaxed);
}

void CPeerLink::FlushBatch() {
  std::lock_guard lock(m_sendLock);
  WriteBatchLocked();
}

void CPeerLink::ReportInOrder(const char* text, int pane) {
  if (text != nullptr && OnBatchThread()) {
    std::lock_guard lock(m_sendLock);
    if (!m_batch.empty()) {
      QueueLocked(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text) + 1, true, pane, 0);
      return;
    }
  }
  m_reporter.Report(text, pane);
}

void CPeerLink::QueueLocked(const std::uint8_t* data, std::size_t size, bool line, int pane,
                            std::int32_t blockSize) {
  BatchEntry entry;
  entry.line = line;
  entry.pane = pane;
  entry.offset = m_batchBytes.size();
  entry.size = blockSize;
  if (size > 0) m_batchBytes.insert(m_batchBytes.end(), data, data + size);
  m_batch.push_back(entry);
  if (!line) {
    ++m_batchBlocks;
    m_batchBlockBytes += size;
  }
}

void CPeerLink::BlockDoneLocked(const BatchEntry& entry, PeerSendOutcome outcome) {
  if (entry.callers) {
    m_callerOutcome = outcome;
  } else if (m_batchSink != nullptr) {
    m_batchSink->OnBatchBlockDone(entry.size, outcome);
  }
}

void CPeerLink::WriteBatchLocked() {
  // Each block meets the rules that its own send would: the state of the link as the blocks
  // before it left it, the recovery when there is no socket, a second try, whole, for the one
  // that a failed send cut. Only the blocks in between go out together.
  bool looked = false;
  std::size_t next = 0;
  while (next < m_batch.size()) {
    const BatchEntry entry = m_batch[next];
    if (entry.line) {
      m_reporter.Report(reinterpret_cast<const char*>(m_batchBytes.data() + entry.offset), entry.pane);
      ++next;
      continue;
    }
    // Once shutdown has begun the link neither sends nor reconnects.
    if (m_closed || m_interrupted) {
      BlockDoneLocked(entry, PeerSendOutcome::kShutDown);
      ++next;
      continue;
    }
    // Tavelo's side is looked at once per batch: what it did since shows in the first send.
    if (m_peerSocket.Valid() && !looked) NoticeLossLocked();
    looked = true;
    if (!m_peerSocket.Valid()) {
      const Recovery recovery = RecoverLocked();
      if (recovery != Recovery::kIntroduced) {
        // As ever for a link without a socket: reported, and the block is dropped.
        BlockDoneLocked(entry, recovery == Recovery::kReconnectFailed ? PeerSendOutcome::kNoConnection
                               : m_interrupted                        ? PeerSendOutcome::kShutDown
                                                                      : PeerSendOutcome::kSendFailed);
        ++next;
        continue;
      }
    }
    if (entry.size == 0) {
      BlockDoneLocked(entry, PeerSendOutcome::kNothingToSend);
      ++next;
      continue;
    }
    const std::size_t cut = SendRunLocked(next);
    if (cut == m_batch.size()) break;
    // The connection was lost under this block (reported). It goes once more, whole, on a
    // fresh connection: what the old one took of it ended with that connection. The blocks
    // behind it follow on that connection as the loop goes on.
    const BatchEntry& lost = m_batch[cut];
    next = cut + 1;
    if (m_interrupted) {
      BlockDoneLocked(lost, PeerSendOutcome::kShutDown);
      continue;
    }
    switch (RecoverLocked()) {
      case Recovery::kIntroduced:
        break;
      case Recovery::kReconnectFailed:
        BlockDoneLocked(lost, PeerSendOutcome::kLostUnreachable);
        continue;
      case Recovery::kNotIntroduced:
        BlockDoneLocked(lost, m_interrupted ? PeerSendOutcome::kShutDown : PeerSendOutcome::kSendFailed);
        continue;
    }
    const bool sent = SendLocked(BytesOf(lost), static_cast<std::size_t>(lost.size));
    BlockDoneLocked(lost, sent ? PeerSendOutcome::kSent
                          : m_interrupted ? PeerSendOutcome::kShutDown
                                          : PeerSendOutcome::kSendFailed);
  }
  m_batch.clear();
  m_batchBytes.clear();
  // A batch of unusual size (blocks of a few megabytes) does not keep its memory for good.
  if (m_batchBytes.capacity() > 2 * kBatchBytes) std::vector<std::uint8_t>().swap(m_batchBytes);
  m_batchBlocks = 0;
  m_batchBlockBytes = 0;
}

std::size_t CPeerLink::SendRunLocked(std::size_t first) {
  std::array<SendPiece, kBatchBlocks + 1> pieces{};
  std::size_t count = 0;
  std::size_t last = first;  // one past the last entry whose block is among the pieces
  for (; last < m_batch.size() && count < pieces.size(); ++last) {
    const BatchEntry& entry = m_batch[last];
    if (entry.line || entry.size == 0) continue;
    pieces[count++] = {BytesOf(entry), static_cast<std::size_t>(entry.size)};
  }
  std::size_t taken = 0;
  int error = 0;
  // A failed send leaves taken short of the whole: the walk below finds the cut block.
  SendGatheredWithProgress(m_peerSocket, std::span(pieces.data(), count), m_sendProgressTimeout, &taken, &error);
  // The lines and blocks up to the first block that the kernel did not take whole; the loss
  // is reported there, after the lines of the blocks that went out before it. The send is
  // over, so the run's lines may be told together; they are told before any further send.
  {
    const CLineRun lineRun(m_reporter);
    std::size_t end = 0;
    for (std::size_t i = first; i < last; ++i) {
      const BatchEntry& entry = m_batch[i];
      if (entry.line) {
        m_reporter.Report(reinterpret_cast<const char*>(m_batchBytes.data() + entry.offset), entry.pane);
        continue;
      }
      end += static_cast<std::size_t>(entry.size);
      if (end > taken) {
        LoseConnectionLocked(error);
        return i;
      }
      BlockDoneLocked(entry, entry.size == 0 ? PeerSendOutcome::kNothingToSend : PeerSendOutcome::kSent);
    }
  }
  // More blocks than one send takes: the next run writes them.
  return last == m_batch.size() ? last : SendRunLocked(last);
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
  // A batch goes out at once; Nagle would hold it back for the acknowledgement of the last.
  int error = 0;
  if (!EnableNoDelay(socket, &error)) {
    Diagnose("cannot set TCP_NODELAY on the link to Tavelo: %s", SystemErrorText(error).c_str());
  }
  if (m_sendBuffer > 0) ::setsockopt(socket.Fd(), SOL_SOCKET, SO_SNDBUF, &m_sendBuffer, sizeof m_sendBuffer);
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
  // What a batch still holds is told as not sent; its lines are still reported.
  WriteBatchLocked();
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
