// One measured stream of messages of one ID and size: the sender marks each message as it
// goes, the receiver hands each arrival in, and the flow finds lost, duplicated, reordered and
// corrupt messages and each message's latency. The sequence number stands at offset 4 of the
// message as wide as the layout allows (32 bits, 16 bits for a 6-byte layout, none for a
// 4-byte one, whose order then follows from the count: every message of the flow is alike).
// One sender thread and one receiver thread; the counters may be read from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace relay_load {

using Clock = std::chrono::steady_clock;

inline std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The kind of message a flow carries: its ID, its size (the layout, header included) and a
// name for the table.
struct FlowKind {
  std::uint16_t id;
  std::size_t size;
  const char* name;
};

// Bits of sequence number a message of this size carries at offset 4.
int SequenceBits(std::size_t size);
// Message `seq` of the flow: header, sequence number, a fixed pattern behind it.
void FillMessage(const FlowKind& kind, std::uint64_t seq, std::uint8_t* out);

class CFlow {
 public:
  CFlow(FlowKind kind, std::uint64_t capacity);

  const FlowKind& Kind() const { return m_kind; }
  std::uint64_t Capacity() const { return m_sendNs.size(); }

  // Sender side: message seq (0, 1, 2, ...) leaves now.
  void MarkSent(std::uint64_t seq) {
    m_sendNs[seq].store(NowNs(), std::memory_order_relaxed);
    m_sent.store(seq + 1, std::memory_order_release);
  }
  // Blocks until fewer than `window` messages are in flight (sent, not yet received).
  void WaitForWindow(std::uint64_t window);
  // Receiver side: one arrival of this flow's ID.
  void OnReceived(const std::uint8_t* message, std::size_t size);

  std::uint64_t Sent() const { return m_sent.load(std::memory_order_acquire); }
  std::uint64_t Received() const { return m_received.load(); }
  // Waits until every sent message has arrived, or nothing arrived for `quiet`.
  bool WaitForAll(std::chrono::milliseconds quiet);

  struct Verdict {
    std::uint64_t sent = 0, received = 0, lost = 0, outOfOrder = 0, corrupt = 0;
    bool Clean() const { return lost == 0 && outOfOrder == 0 && corrupt == 0 && received == sent; }
    std::string Text() const;
  };
  Verdict Check() const;

  // Latency of message seq in ns, -1 when it did not arrive.
  std::int64_t LatencyNs(std::uint64_t seq) const { return m_latencyNs[seq].load(std::memory_order_relaxed); }
  std::int64_t SendNs(std::uint64_t seq) const { return m_sendNs[seq].load(std::memory_order_relaxed); }
  // Time of the last arrival.
  std::int64_t LastArrivalNs() const { return m_lastArrivalNs.load(); }

 private:
  FlowKind m_kind;
  int m_bits;
  std::vector<std::atomic<std::int64_t>> m_sendNs;
  std::vector<std::atomic<std::int64_t>> m_latencyNs;
  std::atomic<std::uint64_t> m_sent{0};
  std::atomic<std::uint64_t> m_received{0};
  std::atomic<std::uint64_t> m_next{0};  // the full sequence number expected next
  std::atomic<std::uint64_t> m_lost{0}, m_outOfOrder{0}, m_corrupt{0}, m_extra{0};
  std::atomic<std::int64_t> m_lastArrivalNs{0};
  std::mutex m_lock;
  std::condition_variable m_progress;
};

// p in [0, 1] of the latencies of messages [first, last) in microseconds; -1 when none.
double LatencyPercentileUs(const CFlow& flow, std::uint64_t first, std::uint64_t last, double p);

}  // namespace relay_load

namespace relay_load {

// Which flow an arriving message belongs to, by its ID; set by the phase that runs, read by
// the receiving threads. Messages of an ID that has no flow at the moment are counted apart.
class CFlowTable {
 public:
  void Set(std::uint16_t id, CFlow* flow);
  CFlow* Get(std::uint16_t id) const;
  void OnMessage(const std::uint8_t* message, std::size_t size);
  std::uint64_t Unclaimed() const { return m_unclaimed.load(); }

 private:
  static constexpr std::size_t kSlots = 8;
  std::atomic<std::uint16_t> m_ids[kSlots] = {};
  std::atomic<CFlow*> m_flows[kSlots] = {};
  std::atomic<std::uint64_t> m_unclaimed{0};
};

}  // namespace relay_load
