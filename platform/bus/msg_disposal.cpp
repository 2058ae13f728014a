/*
 * Collects messages in a fixed array under a lock and destroys them together from a local copy
 * once the lock is released.
 */
#include "platform/bus/msg_disposal.h"

namespace {

void DestroyAll(const std::array<natsMsg*, CNatsMsgDisposal::kMostMessages>& msgs, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) natsMsg_Destroy(msgs[i]);
}

}  // namespace

void CNatsMsgDisposal::Dispose(NatsMsgPtr msg) {
  if (!msg) return;
  const int length = natsMsg_GetDataLength(msg.get());
  std::array<natsMsg*, kMostMessages> batch;
  std::size_t count = 0;
  {
    std::lock_guard lock(m_lock);
    // The index stays in range because the call that fills the last slot resets m_count before it
    // unlocks.
    m_held[m_count++] = msg.release();
    m_bytes += length > 0 ? static_cast<std::size_t>(length) : 0;
    if (m_count < kMostMessages && m_bytes < kMostBytes) return;
    batch = m_held;
    count = m_count;
    m_count = 0;
    m_bytes = 0;
  }
  // Outside the lock: the client takes a lock of its own for each.
  DestroyAll(batch, count);
}

void CNatsMsgDisposal::DisposeAll() {
  std::array<natsMsg*, kMostMessages> batch;
  std::size_t count = 0;
  {
    std::lock_guard lock(m_lock);
    batch = m_held;
    count = m_count;
    // Only the counts are reset: old pointers stay in m_held, and m_count alone says which are
    // live.
    m_count = 0;
    m_bytes = 0;
  }
  DestroyAll(batch, count);
}
