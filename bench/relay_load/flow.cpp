/*
 * Numbers the messages of a flow and checks on arrival what became of each. The sender fills a
 * message and marks it sent; the receiver passes arrivals through CFlowTable to the flow's
 * OnReceived, which compares the number with the next expected one. Both sides share atomic
 * counters, and the condition variable merely shortens the sender's wait. Check turns the counters
 * into a verdict, which is final once WaitForAll has returned true.
 */
#include "bench/relay_load/flow.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "wire/byte_order.h"
#include "wire/message_header.h"

namespace relay_load {
namespace {

constexpr std::size_t kSequenceOffset = kMessageHeaderSize;
constexpr std::uint8_t kPatternByte = 0xA5;
// The receiver wakes a waiting sender every so many arrivals (and a sender looks again
// every millisecond in any case).
constexpr std::uint64_t kWakeEvery = 64;


}  // namespace

// With the 4-byte header, 8 bytes or more carry 32 bits, 6 or 7 bytes carry 16, and smaller
// messages none.
int SequenceBits(std::size_t size) {
  if (size >= kSequenceOffset + 4) return 32;
  if (size >= kSequenceOffset + 2) return 16;
  return 0;
}

void FillMessage(const FlowKind& kind, std::uint64_t seq, std::uint8_t* out) {
  StoreU16(out, kind.id);
  StoreU16(out + kMessageLengthOffset, static_cast<std::uint16_t>(kind.size));
  if (kind.size > kSequenceOffset) std::memset(out + kSequenceOffset, kPatternByte, kind.size - kSequenceOffset);
  const int bits = SequenceBits(kind.size);
  // Low byte first, cut to the width available: with 16 bits, message 65537 carries 1.
  for (int byte = 0; byte < bits / 8; ++byte) out[kSequenceOffset + byte] = static_cast<std::uint8_t>(seq >> (8 * byte));
}

CFlow::CFlow(FlowKind kind, std::uint64_t capacity)
    : m_kind(kind), m_bits(SequenceBits(kind.size)), m_sendNs(capacity), m_latencyNs(capacity) {
  // -1 stands for not arrived, so LatencyPercentileUs can leave such messages out.
  for (auto& t : m_latencyNs) t.store(-1, std::memory_order_relaxed);
}

void CFlow::WaitForWindow(std::uint64_t window) {
  // The min keeps the unsigned difference at 0 when duplicates push Received above Sent. The
  // notify is sent without the lock and can be missed, so the timed wait bounds the delay.
  while (Sent() - std::min(Sent(), Received()) >= window) {
    std::unique_lock lock(m_lock);
    m_progress.wait_for(lock, std::chrono::milliseconds(1));
  }
}

void CFlow::OnReceived(const std::uint8_t* message, std::size_t size) {
  const std::int64_t now = NowNs();
  m_lastArrivalNs.store(now);
  const std::uint64_t received = m_received.fetch_add(1) + 1;
  if (received % kWakeEvery == 0) m_progress.notify_one();

  bool corrupt = size != m_kind.size || LoadU16(message + kMessageLengthOffset) != m_kind.size;
  for (std::size_t i = kSequenceOffset + static_cast<std::size_t>(m_bits / 8); !corrupt && i < size; ++i) {
    corrupt = message[i] != kPatternByte;
  }
  if (corrupt) {
    m_corrupt.fetch_add(1);
    return;
  }
  std::uint64_t next = m_next.load();
  std::uint64_t full = next;
  if (m_bits > 0) {
    const std::uint64_t mask = m_bits == 32 ? 0xFFFFFFFFull : 0xFFFFull;
    const std::uint64_t low = m_bits == 32 ? LoadU32(message + kSequenceOffset) : LoadU16(message + kSequenceOffset);
    // The masked difference survives the wrap of the short number. With 16 bits, next 65534 and
    // low 1 give ahead 3: three messages are missing and full is 65537. With next 5 and low 4 it
    // gives 65535, more than half the range, which means behind.
    const std::uint64_t ahead = (low - next) & mask;
    if (ahead > mask / 2) {  // behind what was expected: a repeat or a late one
      m_outOfOrder.fetch_add(1);
      return;
    }
    m_lost.fetch_add(ahead);
    full = next + ahead;
  }
  if (full >= Capacity() || full >= Sent()) {
    m_extra.fetch_add(1);  // more arrived than was sent
    return;
  }
  m_latencyNs[full].store(now - m_sendNs[full].load(std::memory_order_relaxed), std::memory_order_relaxed);
  m_next.store(full + 1);
}

bool CFlow::WaitForAll(std::chrono::milliseconds quiet) {
  std::uint64_t seen = Received();
  auto lastChange = Clock::now();
  while (Received() < Sent()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (Received() != seen) {
      seen = Received();
      lastChange = Clock::now();
    } else if (Clock::now() - lastChange > quiet) {
      return false;
    }
  }
  return true;
}

// A corrupt arrival does not advance m_next, so it counts as lost too. If 10 were sent and 0 to 4
// and 7 arrived, the gap gives 2 lost and the tail after 7 another 2.
CFlow::Verdict CFlow::Check() const {
  Verdict v;
  v.sent = Sent();
  v.received = Received();
  v.corrupt = m_corrupt.load();
  v.outOfOrder = m_outOfOrder.load() + m_extra.load();
  // Gaps that later arrivals revealed, and the tail that never came.
  v.lost = m_lost.load() + (v.sent - std::min(v.sent, m_next.load()));
  return v;
}

std::string CFlow::Verdict::Text() const {
  return "sent " + std::to_string(sent) + ", received " + std::to_string(received) + ", lost " +
         std::to_string(lost) + ", duplicated or reordered " + std::to_string(outOfOrder) + ", corrupt " +
         std::to_string(corrupt);
}

double LatencyPercentileUs(const CFlow& flow, std::uint64_t first, std::uint64_t last, double p) {
  std::vector<std::int64_t> samples;
  for (std::uint64_t seq = first; seq < last; ++seq) {
    if (flow.LatencyNs(seq) >= 0) samples.push_back(flow.LatencyNs(seq));
  }
  if (samples.empty()) return -1;
  std::sort(samples.begin(), samples.end());
  // Of 10 samples, p 0.5 takes index 5, the sixth smallest; p 1 would give index 10 and is held at
  // 9.
  const auto index = std::min(samples.size() - 1, static_cast<std::size_t>(p * static_cast<double>(samples.size())));
  return static_cast<double>(samples[index]) / 1000.0;
}

}  // namespace relay_load

namespace relay_load {

// Reuses the slot of a known ID, or else takes the first free one, marked by ID 0. A null flow
// detaches the ID: its later arrivals count as unclaimed.
void CFlowTable::Set(std::uint16_t id, CFlow* flow) {
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (m_ids[i].load() == id || m_ids[i].load() == 0) {
      // The flow is stored before the ID, so a reader that finds a newly entered ID also finds its
      // flow.
      m_flows[i].store(flow);
      m_ids[i].store(id);
      return;
    }
  }
}

CFlow* CFlowTable::Get(std::uint16_t id) const {
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (m_ids[i].load() == id) return m_flows[i].load();
  }
  return nullptr;
}

void CFlowTable::OnMessage(const std::uint8_t* message, std::size_t size) {
  if (size < kMessageHeaderSize) {
    m_unclaimed.fetch_add(1);
    return;
  }
  CFlow* flow = Get(LoadU16(message + kMessageIdOffset));
  if (flow == nullptr) {
    m_unclaimed.fetch_add(1);
    return;
  }
  flow->OnReceived(message, size);
}

}  // namespace relay_load
