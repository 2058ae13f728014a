// Gives NATS messages back to the client a batch at a time.
//
// natsMsg_Destroy hands each message to the client's collector thread and wakes that
// thread whenever it is asleep, which at relay rates is nearly every time: a wake-up (a
// futex call, and in a virtual machine an interrupt to another CPU) for every message.
// Holding the messages and destroying them together costs one wake-up a batch instead.
// What is held is bounded by count and by bytes, so it never amounts to a queue.
//
// Dispose and DisposeAll may be called from any thread; the destructor destroys what is
// still held.
#pragma once

#include <array>
#include <cstddef>
#include <mutex>

#include "platform/bus/nats_handles.h"

class CNatsMsgDisposal {
 public:
  static constexpr std::size_t kMostMessages = 32;
  // Payload bytes held at most (a batch of small messages is far below this).
  static constexpr std::size_t kMostBytes = 256 * 1024;

  CNatsMsgDisposal() = default;
  ~CNatsMsgDisposal() { DisposeAll(); }
  CNatsMsgDisposal(const CNatsMsgDisposal&) = delete;
  CNatsMsgDisposal& operator=(const CNatsMsgDisposal&) = delete;

  // Takes the message; destroys the batch once it is full. Null is ignored.
  void Dispose(NatsMsgPtr msg);
  void DisposeAll();

 private:
  std::mutex m_lock;  // guards m_held, m_count, m_bytes
  std::array<natsMsg*, kMostMessages> m_held{};
  std::size_t m_count = 0;
  std::size_t m_bytes = 0;
};
