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
