// A descriptor the program does not own (standard output), written without ever blocking
// for longer than the caller chooses: a reader that stops reading, a terminal held by
// XOFF or a full journal socket leaves WriteSome returning 0, never a thread stuck in
// write(2) that nobody could stop.
//
// The descriptor's own open file description is shared with the processes that handed it
// over, so its flags are left alone. Instead: a socket is written with MSG_DONTWAIT; a pipe
// or terminal is opened a second time, non-blocking, through /proc/self/fd; where that is
// refused, each write waits for room first and is at most PIPE_BUF bytes, which a pipe
// that reported room takes without blocking. Regular files are written as they are.
//
// One thread at a time (the owner's writer thread).
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

class COutputDescriptor {
 public:
  explicit COutputDescriptor(int fd);
  ~COutputDescriptor();
  COutputDescriptor(const COutputDescriptor&) = delete;
  COutputDescriptor& operator=(const COutputDescriptor&) = delete;

  static constexpr std::ptrdiff_t kBroken = -1;

  // Writes what the descriptor takes now, from the front of data: the number of bytes taken,
  // 0 when it has no room, kBroken when it can take nothing ever again (reader gone, closed,
  // no space).
  std::ptrdiff_t WriteSome(std::string_view data);

  // Waits up to timeout for room; true when there may be room, or when the descriptor is
  // broken (so the next WriteSome says so).
  bool WaitForRoom(std::chrono::milliseconds timeout);

 private:
  enum class Mode { kPlain, kSocket, kOwnNonBlocking, kPollThenChunk };

  int m_fd;            // what is written to: the caller's descriptor or m_ownFd
  int m_ownFd = -1;    // the second, non-blocking description of a pipe or terminal; owned
  Mode m_mode = Mode::kPlain;
};
