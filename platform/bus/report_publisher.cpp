#include "platform/bus/report_publisher.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/bus/bus_wire.h"

namespace {

// A record: the subject pointer, the member's size, the text's size, then the member's
// bytes and the text's bytes. The sizes are native: the buffer never leaves the process.
struct RecordHead {
  const char* subject;
  std::uint32_t memberSize;
  std::uint32_t textSize;
};

void AppendRecord(std::string& out, const char* subject, std::string_view member, const char* text,
                  std::size_t byteCount) {
  const RecordHead head{subject, static_cast<std::uint32_t>(member.size()), static_cast<std::uint32_t>(byteCount)};
  out.append(reinterpret_cast<const char*>(&head), sizeof head);
  out.append(member);
  out.append(text, byteCount);
}

std::size_t RecordSize(std::string_view member, std::size_t byteCount) {
  return sizeof(RecordHead) + member.size() + byteCount;
}

// A connection for the reports beside the shared one (it subscribes to nothing). Null when it
// cannot be made.
std::shared_ptr<BusConnection> ConnectForReports(const BusConnection& shared) {
  std::shared_ptr<BusConnection> connection;
  if (FAILED(BusConnection::Connect(SideConnectionOptions(shared.Options(), "reports"), &connection))) return nullptr;
  return connection;
}

// The records of a batch, counted, for the reports a batch gives up.
std::uint64_t RecordCount(std::string_view batch) {
  std::uint64_t count = 0;
  while (batch.size() >= sizeof(RecordHead)) {
    RecordHead head;
    std::memcpy(&head, batch.data(), sizeof head);
    batch.remove_prefix(std::min(batch.size(), sizeof head + head.memberSize + head.textSize));
    ++count;
  }
  return count;
}

}  // namespace

CReportPublisher::CReportPublisher(std::shared_ptr<BusConnection> bus)
    : m_bus(std::move(bus)), m_thread([this](std::stop_token stop) { Run(stop); }) {}

CReportPublisher::~CReportPublisher() {
  Drain(kEndingDrainTime);
  m_thread.request_stop();
  {
    std::lock_guard lock(m_lock);
    m_giveUp = true;
    m_wake.notify_one();
  }
  // A publish in progress ends within the connection's write deadline; the rest of its batch
  // is given up.
  m_thread.join();
}

HRESULT CReportPublisher::Queue(const char* subject, std::string_view member, const char* text,
                                std::size_t byteCount) {
  const std::size_t size = RecordSize(member, byteCount);
  {
    std::lock_guard lock(m_lock);
    // A report larger than the whole buffer still goes, once the buffer is empty.
    if (m_giveUp || (!m_queue.empty() && m_queue.size() + size > kMostQueuedBytes)) {
      m_dropped.fetch_add(1, std::memory_order_relaxed);
      return RPC_E_SERVERCALL_RETRYLATER;
    }
    const bool wasEmpty = m_queue.empty();
    AppendRecord(m_queue, subject, member, text, byteCount);
    ++m_queued;
    if (wasEmpty && m_waitingForReports) m_wake.notify_one();
  }
  return m_lastResult.load(std::memory_order_relaxed);
}

bool CReportPublisher::Drain(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::unique_lock lock(m_lock);
  const std::uint64_t target = m_queued;
  if (m_published < target) {
    m_hurry = true;  // no need to let the rest gather
    m_wake.notify_one();
    if (!m_changed.wait_until(lock, deadline, [&] { return m_published >= target; })) return false;
  }
  const std::shared_ptr<BusConnection> own = m_own;
  lock.unlock();
  if (!own || !own->IsConnected()) return true;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 && natsConnection_FlushTimeout(own->Get(), left.count()) == NATS_OK;
}

void CReportPublisher::Run(std::stop_token stop) {
  std::shared_ptr<BusConnection> own = ConnectForReports(*m_bus);
  natsConnection* const connection = own ? own->Get() : m_bus->Get();
  std::string batch;
  std::unique_lock lock(m_lock);
  m_own = std::move(own);
  for (;;) {
    m_waitingForReports = true;
    m_wake.wait(lock, [&] { return !m_queue.empty() || stop.stop_requested(); });
    m_waitingForReports = false;
    if (m_queue.empty()) return;  // stop requested, nothing left

    batch.swap(m_queue);
    const std::uint64_t taken = m_queued;
    m_hurry = false;
    lock.unlock();
    m_changed.notify_all();  // room again
    PublishBatch(connection, batch, stop);
    batch.clear();
    if (batch.capacity() > kMostQueuedBytes) batch.shrink_to_fit();
    m_disposal.DisposeAll();  // nothing of a finished batch stays held
    lock.lock();
    m_published = taken;
    m_changed.notify_all();
    // Reports that come meanwhile wait for the next batch (see kGatherTime); a Drain or
    // the end cuts the wait short.
    m_wake.wait_for(lock, kGatherTime, [&] { return stop.stop_requested() || m_hurry; });
  }
}

void CReportPublisher::PublishBatch(natsConnection* connection, std::string_view batch, std::stop_token stop) {
  std::string member;
  while (batch.size() >= sizeof(RecordHead)) {
    if (stop.stop_requested()) {
      // The end has come while the server takes nothing: the rest is not waited for.
      m_dropped.fetch_add(RecordCount(batch), std::memory_order_relaxed);
      return;
    }
    RecordHead head;
    std::memcpy(&head, batch.data(), sizeof head);
    batch.remove_prefix(sizeof head);
    const std::string_view memberBytes = batch.substr(0, head.memberSize);
    batch.remove_prefix(head.memberSize);
    const std::string_view text = batch.substr(0, head.textSize);
    batch.remove_prefix(head.textSize);
    if (memberBytes != member) member.assign(memberBytes);

    natsStatus s = NATS_OK;
    if (text.size() <= CReportMessageCache::kMostCachedBytes) {
      natsMsg* kept = nullptr;
      s = m_messages.Find(head.subject, member, text, &kept);
      if (s == NATS_OK) s = natsConnection_PublishMsg(connection, kept);
    } else {
      NatsMsgPtr msg;
      s = CReportMessageCache::Make(head.subject, member, text, &msg);
      if (s == NATS_OK) s = natsConnection_PublishMsg(connection, msg.get());
      m_disposal.Dispose(std::move(msg));
    }
    if (s != NATS_OK) m_dropped.fetch_add(1, std::memory_order_relaxed);
    m_lastResult.store(HresultFromNatsStatus(s), std::memory_order_relaxed);
  }
}
