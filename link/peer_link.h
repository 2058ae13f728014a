// CPeerLink: the outbound TCP connection to Tavelo. ConnectToPeer opens it (five attempts,
// a pause after each failed one) and introduces the station with
// C_MSG_ID_TAVELO_REQUEST_MESSAGE; SendToPeer writes one framed block whole.
//
// Threads: ConnectToPeer runs once, on the window thread, before the worker threads
// exist. SendToPeer may be called from any thread; m_sendLock is held for the whole call
// (loss check, reconnect and every send of the block), so blocks from different threads
// never interleave on the stream and nobody sees m_peerSocket while a reconnect replaces it.
// Interrupt and Close are safe from any thread; Interrupt never waits for m_sendLock.
//
// A lost connection is recovered, and the block that found it lost is not. Tavelo never
// writes to this connection, so before each block a look without waiting shows whether it
// closed or reset its side (whatever it wrote first is read and dropped); a send that fails,
// or during which Tavelo acknowledges nothing for the send-progress timeout, also counts as
// lost. A lost connection is reported and aborted (a reset, not a close: what the kernel
// still held for it is thrown away, so no older block reaches Tavelo after a newer one on the
// next connection), and those bytes are counted as not delivered. The recovery follows at
// once: the no-socket report, one short reconnect attempt, the request message first on the
// new connection, then the block, whole, once. Only a failed reconnect drops the block. A
// block cut short on the old connection is never continued: Tavelo sees its head followed by
// the reset, then the whole block anew.
//
// Batches. A thread that holds several blocks at once (the router relay) opens a CBatch: its
// SendBlock calls then only queue their blocks (kQueued), and the batch's end, or its bound,
// writes every queued block with one gathered send. Tavelo sees the same bytes in the same
// order as from one send per block. Each block keeps the rule above: those the kernel took
// whole are sent; the one cut and those after it go again, whole, on the new connection, or
// are dropped when the reconnect fails, each as its own send would have been. The look at
// Tavelo's side is made once per batch. What became of each queued block goes to the batch's
// IPeerBatchSink, in order. The lines that the batch's thread reports through ReportInOrder
// wait behind the blocks queued before them, so that no line comes before the outcome of a
// block queued ahead of it. A block from any other thread (the heartbeat), and every other
// use of the link, first writes what is queued: the stream keeps the order in which the
// blocks were handed over.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/peer_send_outcome.h"
#include "link/station_address.h"
#include "platform/net/ipv4.h"
#include "platform/net/peer_events.h"
#include "platform/net/socket.h"
#include "wire/proxy_status.h"
#include "wire/reporter.h"

inline constexpr int kConnectAttempts = 5;
inline constexpr std::chrono::milliseconds kConnectAttemptPause{1000};
// One attempt of ConnectToPeer; Tavelo on a loaded station may be slow to accept.
inline constexpr std::chrono::milliseconds kConnectAttemptTimeout{3000};
// The reconnect runs under m_sendLock on a sender's thread, so it is kept short.
inline constexpr std::chrono::milliseconds kReconnectTimeout{1000};
// A Tavelo that acknowledges nothing of a block for this long is treated as gone. Long enough
// for a loaded station to catch up with a burst, short enough that senders do not queue for
// good.
inline constexpr std::chrono::milliseconds kSendProgressTimeout{5000};
// Bytes that Tavelo writes on this connection (it has no reason to) are read and dropped
// before each block, all that wait, so that they never hide a close queued behind them. The
// bound is more than a receive buffer and a peer's send buffer hold together at Linux's
// largest defaults (6 MiB and 4 MiB), so it is reached only by a Tavelo that writes without
// end, which then cannot hold a sender up.
inline constexpr std::size_t kUnexpectedBytesDiscardLimit = std::size_t{16} << 20;

// What the connections declared lost still held when they were aborted: bytes the link had
// written that Tavelo had not acknowledged, which it therefore never received.
struct UndeliveredBytes {
  std::uint64_t atLastLoss = 0;  // of the most recent loss (0 before any)
  std::uint64_t total = 0;       // of every loss since the link was made
};

// The link as its status shows it. A connection made (by ConnectToPeer or a reconnect) is
// kConnected from then; one declared lost is kLost until a reconnect succeeds; a failed
// reconnect changes nothing, so the time is still that of the loss.
struct PeerLinkStatus {
  TaveloLinkState state = TaveloLinkState::kNotConnected;
  std::int64_t sinceUnixMs = 0;  // when state last changed; 0 before the first connection
  std::uint64_t reconnects = 0;  // connections made by the recovery, after a loss or a failed start
  UndeliveredBytes undelivered;
};

// A batch writes what it holds once it has this many blocks or bytes: enough to fill a few
// segments per send, little enough that the first block does not wait long for the last.
inline constexpr std::size_t kBatchBlocks = 64;
inline constexpr std::size_t kBatchBytes = 256 * 1024;

// Told what became of each block of a batch, in the blocks' order, on the thread that wrote
// them (the batch's own or another sender's), with m_sendLock held: it must not use the link.
class IPeerBatchSink {
 public:
  virtual void OnBatchBlockDone(std::int32_t size, PeerSendOutcome outcome) = 0;

 protected:
  ~IPeerBatchSink() = default;
};

// The pause after a failed attempt; tests inject one that does not sleep.
using PauseFn = std::function<void(std::chrono::milliseconds)>;

class CPeerLink {
 public:
  using PauseFn = ::PauseFn;

  // pause: when empty, a wait of the given time that Interrupt and Close end early.
  // sendProgressTimeout: how long a send may wait for Tavelo to take another byte before
  // the connection counts as lost. sendBuffer: the SO_SNDBUF of each connection, 0 for the
  // system's (a small one lets a test cut a batch in the middle). reporter and station must
  // outlive the link.
  CPeerLink(IReporter& reporter, std::string peerHost, std::uint16_t peerPort, const CStationAddress& station,
            PauseFn pause = {}, std::chrono::milliseconds sendProgressTimeout = kSendProgressTimeout,
            int sendBuffer = 0);
  ~CPeerLink();
  CPeerLink(const CPeerLink&) = delete;
  CPeerLink& operator=(const CPeerLink&) = delete;

  // Resolves the peer host (a failed lookup leaves 255.255.255.255, which no attempt
  // reaches), then up to five attempts, each on a fresh socket and bounded in time.
  // Window thread, once.
  void ConnectToPeer();

  // True when the block went out whole (on the first connection or after the recovery),
  // and also when nothing was sent because size was not positive or the reconnect of a link
  // without a socket failed. False when a send failed and the recovery could not deliver
  // the block either, or the link is interrupted or closed. Any thread.
  bool SendToPeer(const std::uint8_t* block, std::int32_t size) { return PeerSendFlag(SendBlock(block, size)); }

  // The same send, telling what became of the block (peer_send_outcome.h). Any thread. On
  // the thread of an open batch the block is copied into the batch and kQueued is returned.
  PeerSendOutcome SendBlock(const std::uint8_t* block, std::int32_t size);

  // A batch of the calling thread's blocks (see the contract above). Opening one writes what
  // an earlier batch still holds; the end writes what this one holds. One at a time per link;
  // the sink must outlive the batch.
  class CBatch {
   public:
    CBatch(CPeerLink& link, IPeerBatchSink& sink) : m_link(link) { m_link.BeginBatch(sink); }
    ~CBatch() { m_link.EndBatch(); }
    CBatch(const CBatch&) = delete;
    CBatch& operator=(const CBatch&) = delete;

   private:
    CPeerLink& m_link;
  };

  // Writes what the open batch holds now. Any thread.
  void FlushBatch();

  // Reports text on its pane through the link's reporter: on the thread of an open batch that
  // holds blocks, once they have been written (in order with them); otherwise at once.
  void ReportInOrder(const char* text, int pane);

  // Shuts the connection down without taking m_sendLock: a send waiting on a peer that
  // stopped reading returns at once (well before the send-progress timeout), pauses end,
  // and no further connect, reconnect or resend is tried. The descriptor stays open until
  // Close. Any thread; this is what the controller's shutdown calls first.
  void Interrupt();

  // Interrupt, then closes the socket under m_sendLock; later sends do nothing and
  // return false. Any thread; also done by the destructor.
  void Close();

  // The two counts of bytes not delivered, read together. Any thread; never waits for
  // m_sendLock.
  UndeliveredBytes Undelivered() const;

  // The state, since when, the reconnects and the bytes not delivered, read together. Any
  // thread; never waits for m_sendLock.
  PeerLinkStatus Status() const;

 private:
  void Pause(std::chrono::milliseconds duration);
  // Closes and reports the connection when Tavelo has closed or reset it.
  void NoticeLossLocked();
  // The link without a socket: report, one reconnect attempt (a failure reported too), the
  // request message.
  enum class Recovery { kIntroduced, kReconnectFailed, kNotIntroduced };
  Recovery RecoverLocked();
  bool ReconnectLocked();
  // One whole block; on failure the connection is aborted and reported lost.
  bool SendLocked(const std::uint8_t* data, std::size_t size);
  // cause: the system's error code that made the connection count as lost, for the
  // diagnostic line (0: Tavelo closed it).
  void LoseConnectionLocked(int cause);
  void InstallLocked(CSocket socket);
  // A connection made (reconnect: by the recovery) or one declared lost.
  void NoteLinkState(TaveloLinkState state, bool reconnect = false);
  // gently: an orderly close; otherwise a reset.
  void CloseSocketLocked(bool gently = true);

  // One queued block or line of the batch; the bytes stand in m_batchBytes, or, for the block
  // of the SendBlock that writes the batch (valid for that call), in the caller's buffer.
  struct BatchEntry {
    bool line = false;
    bool callers = false;  // the caller's block: its outcome is returned, not told to the sink
    int pane = 0;
    std::size_t offset = 0;
    const std::uint8_t* callersBytes = nullptr;
    std::int32_t size = 0;  // a block's; 0 when it has nothing to send
  };
  const std::uint8_t* BytesOf(const BatchEntry& entry) const {
    return entry.callersBytes != nullptr ? entry.callersBytes : m_batchBytes.data() + entry.offset;
  }
  void BeginBatch(IPeerBatchSink& sink);
  void EndBatch();
  bool OnBatchThread() const { return m_batchThread.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
  void QueueLocked(const std::uint8_t* data, std::size_t size, bool line, int pane, std::int32_t blockSize);
  // Writes every queued entry in order and empties the batch. The outcome of the caller's
  // block, when one was queued, goes to m_callerOutcome.
  void WriteBatchLocked();
  // One gathered send from entry `first` on; reports the lines and tells the outcome of each
  // block taken whole. The index of the block that was cut (m_batch.size() when none).
  std::size_t SendRunLocked(std::size_t first);
  void BlockDoneLocked(const BatchEntry& entry, PeerSendOutcome outcome);

  IReporter& m_reporter;
  const std::string m_peerHost;
  const std::uint16_t m_peerPort;
  const CStationAddress& m_station;
  PauseFn m_pause;
  const std::chrono::milliseconds m_sendProgressTimeout;
  const int m_sendBuffer;

  std::atomic<bool> m_interrupted{false};
  std::mutex m_pauseLock;
  std::condition_variable m_pauseWake;

  std::mutex m_sendLock;  // guards everything below
  CSocket m_peerSocket;
  CPeerEvents m_peerEvents;  // on m_peerSocket: the look before a block is a poll only when marked
  Ipv4Endpoint m_peerAddr;
  bool m_peerAddrKnown = false;  // set by ConnectToPeer; a reconnect needs it
  bool m_closed = false;

  // The open batch and what it holds (m_batchThread is also read without the lock, by its
  // own thread only: no other thread ever finds its own id there).
  std::atomic<std::thread::id> m_batchThread{};
  IPeerBatchSink* m_batchSink = nullptr;
  std::vector<BatchEntry> m_batch;
  std::vector<std::uint8_t> m_batchBytes;
  std::size_t m_batchBlocks = 0;
  std::size_t m_batchBlockBytes = 0;
  PeerSendOutcome m_callerOutcome = PeerSendOutcome::kNothingToSend;

  mutable std::mutex m_statusLock;  // a leaf: nothing else is taken under it
  PeerLinkStatus m_status;

  // Guards the descriptor number that Interrupt shuts down, so that it is never one that
  // has been closed (and maybe reused). Taken after m_sendLock, never before it.
  std::mutex m_fdLock;
  int m_liveFd = -1;
};
