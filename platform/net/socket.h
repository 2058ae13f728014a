// CSocket: the one owner of a socket descriptor. Move-only; the descriptor is closed when
// the owner is destroyed or Close is called.
//
// Threads: an owner is used by one thread at a time, except Shutdown, which another thread
// may call while the owning thread is blocked in accept or recv on the descriptor; that is
// how a blocked worker is woken. Close must never race with such a call: the descriptor
// number could be reused under the blocked thread.
#pragma once

class CSocket {
 public:
  CSocket() = default;
  // Adopts fd (a negative value makes an invalid owner).
  explicit CSocket(int fd) noexcept : m_fd(fd < 0 ? kInvalid : fd) {}
  ~CSocket() { Close(); }
  CSocket(CSocket&& other) noexcept;
  CSocket& operator=(CSocket&& other) noexcept;
  CSocket(const CSocket&) = delete;
  CSocket& operator=(const CSocket&) = delete;

  bool Valid() const { return m_fd != kInvalid; }
  int Fd() const { return m_fd; }

  // Closes the descriptor (nothing when invalid) and leaves the owner invalid.
  void Close() noexcept;
  // Closes with a reset (a zero linger) instead of an orderly close: whatever the kernel
  // still holds to send is thrown away, so none of it reaches the peer later, and the peer
  // learns of the end at once (its receive fails with ECONNRESET once it has read what it
  // already holds). Nothing when invalid; the owner is invalid afterwards.
  void Abort() noexcept;
  // Gives the descriptor up without closing it.
  int Release() noexcept;

  // shutdown(SHUT_RDWR): a thread blocked in accept or recv on this descriptor returns at
  // once. The descriptor stays open. Safe from another thread (see above).
  void Shutdown() const noexcept;

 private:
  static constexpr int kInvalid = -1;
  int m_fd = kInvalid;
};

// A new IPv4 TCP stream socket (close-on-exec). On failure the result is invalid and
// *error, when given, holds the system's error code. The first call also makes the
// process ignore SIGPIPE, so that a peer that went away shows as an error, never as the
// death of the process.
CSocket CreateTcpSocket(int* error = nullptr);

// Ignores SIGPIPE for the whole process; only the first call acts. Safe from any thread.
void IgnoreSigpipeOnce();
