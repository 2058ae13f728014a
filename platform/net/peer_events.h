// CPeerEvents: whether a connected socket's peer may have done anything (sent bytes, closed
// or reset the connection), asked without looking at the socket itself.
//
// An epoll set that watches only the socket's input side, its close and its errors: the
// kernel marks the set when one of them happens, so asking costs one cheap call that finds
// an empty ready list, where a poll of the socket looks through the socket's state each time.
// A link that looks before every block it sends asks this first and polls the socket only
// when the answer is yes. The acknowledgements that come back for what was sent wake only
// writers, so they never mark the set.
//
// Move-only; one thread at a time. When the set cannot be made the answer is always yes.
#pragma once

#include "platform/net/socket.h"

class CPeerEvents {
 public:
  CPeerEvents() = default;
  // Watches socket, which must outlive the watch or be closed only after it.
  explicit CPeerEvents(const CSocket& socket);
  ~CPeerEvents();
  CPeerEvents(CPeerEvents&& other) noexcept;
  CPeerEvents& operator=(CPeerEvents&& other) noexcept;
  CPeerEvents(const CPeerEvents&) = delete;
  CPeerEvents& operator=(const CPeerEvents&) = delete;

  // False only when the peer has certainly done nothing since the watch began, or since the
  // socket's state was last read and found quiet; never waits.
  bool MayHaveNews() const;

  bool Watching() const { return m_epoll >= 0; }

 private:
  void Close() noexcept;
  int m_epoll = -1;
};
