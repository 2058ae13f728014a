// The blocking TCP operations over CSocket, IPv4 only. Each returns its outcome and, when
// asked, the system's error code (errno) of a failure, the number that the texts print.
// EINTR is retried everywhere. Every function may be called from any thread on a socket
// that the calling thread owns (see socket.h for Shutdown from another thread).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/net/ipv4.h"
#include "platform/net/socket.h"

// Long enough for a loaded station, far below the system's two-minute default.
inline constexpr std::chrono::milliseconds kDefaultConnectTimeout{3000};

// Connects within timeout: a nonblocking connect and a wait for its outcome, then the
// socket is blocking again. A timed-out attempt gives ETIMEDOUT. A failed socket must not
// be connected again: each attempt takes a fresh socket.
bool SocketConnect(const CSocket& socket, const Ipv4Endpoint& peer,
                   std::chrono::milliseconds timeout = kDefaultConnectTimeout, int* error = nullptr);

// Writes all size bytes, continuing after partial writes; MSG_NOSIGNAL, so a vanished peer
// gives EPIPE rather than SIGPIPE. False at the first failed call.
bool SocketSendAll(const CSocket& socket, const std::uint8_t* data, std::size_t size, int* error = nullptr);

// The same, but it never waits longer than progressTimeout for the peer to take more of what
// was sent: nonblocking sends, and while the socket has no room, a look every
// kProgressLookInterval at the unacknowledged send queue (SIOCOUTQ). The clock restarts
// whenever bytes were written or that queue shrank, so a peer that keeps reading, however
// slowly, is never cut off, while one that takes nothing (a closed window) gives ETIMEDOUT.
// Writability alone is no measure: Linux reports it only once a third of the send buffer is
// free, which a slow reader may take minutes to make. A Shutdown from another thread ends
// the wait at once (EPIPE). *sent, when given, holds the bytes taken before the outcome, so a
// caller knows whether the peer holds part of the data.
inline constexpr std::chrono::milliseconds kProgressLookInterval{200};
bool SocketSendAllWithProgress(const CSocket& socket, const std::uint8_t* data, std::size_t size,
                               std::chrono::milliseconds progressTimeout, std::size_t* sent = nullptr,
                               int* error = nullptr);

// The wait of a send that found no room: until the socket has room, an error or a hang-up
// (a Shutdown included; the next send tells which), or until the peer has acknowledged
// nothing up to deadline, which moves on by progressTimeout whenever it does. False with
// the error code (ETIMEDOUT when nothing was acknowledged) when the wait ends the send.
bool SocketAwaitSendProgress(const CSocket& socket, std::chrono::milliseconds progressTimeout,
                             std::chrono::steady_clock::time_point& deadline, int* code);

// The bytes sent on a connection that the peer has not acknowledged yet (queued or in
// flight: SIOCOUTQ); nullopt when the socket cannot tell.
std::optional<std::size_t> SocketUnacknowledged(const CSocket& socket);

// What a connection whose peer never writes to it shows without waiting: nothing (quiet),
// bytes waiting to be read, an orderly close (or shut-down writing half) by the peer, or a
// reset or other error (error holds its code). A close is seen even behind waiting bytes.
enum class PeerState { kQuiet, kDataWaiting, kClosed, kReset };
PeerState SocketPollPeer(const CSocket& socket, int* error = nullptr);

// Reads and drops the bytes that wait on the socket until none is left, the end of the
// stream is reached (*ended, when given, tells) or limit bytes are gone. Once it has dropped
// some, it waits up to kMoreWaitingBytesWait for more each time none is left, since what the
// peer held back for want of room follows the read. Returns the number dropped.
inline constexpr std::chrono::milliseconds kMoreWaitingBytesWait{2};
std::size_t SocketDiscardWaiting(const CSocket& socket, std::size_t limit, bool* ended = nullptr);

// TCP keepalive on a connection: the first probe after idle without traffic, then one every
// interval; after count unanswered probes the connection fails (a blocked receive returns
// an error). A peer that vanished without a close is found after idle + count * interval.
struct TcpKeepalive {
  std::chrono::seconds idle;
  std::chrono::seconds interval;
  int count;
};
bool SocketSetKeepalive(const CSocket& socket, const TcpKeepalive& keepalive, int* error = nullptr);

// The keepalive settings in force on a connection; nullopt when keepalive is off or the
// options cannot be read.
std::optional<TcpKeepalive> SocketKeepalive(const CSocket& socket);

// One recv of at most capacity bytes: the count received, 0 at an orderly close, -1 on an
// error.
std::ptrdiff_t SocketReceive(const CSocket& socket, std::uint8_t* buffer, std::size_t capacity,
                             int* error = nullptr);

// SO_REUSEADDR, then bind. On Linux that lets a restarted program bind while an old
// connection lingers in TIME_WAIT, and a second listener on the port is still refused.
bool SocketBindListener(const CSocket& socket, const Ipv4Endpoint& local, int* error = nullptr);

bool SocketListen(const CSocket& socket, int backlog, int* error = nullptr);

// Waits for one connection. The result is invalid on failure (also when the listening
// socket was shut down from another thread, which is how a waiting thread is stopped).
CSocket SocketAccept(const CSocket& listener, Ipv4Endpoint* client = nullptr, int* error = nullptr);

// The address the socket is bound to: a listener bound to port 0 learns its port.
std::optional<Ipv4Endpoint> SocketLocalEndpoint(const CSocket& socket);
