// The socket side of a batch of blocks for Tavelo: one gathered send (sendmsg) of many
// blocks, and TCP_NODELAY on the connection that carries them.
//
// Nagle's rule would hold each small write back until the previous one is acknowledged; a
// link that writes whole batches gains nothing from it and loses a round trip per batch, so
// every connection to Tavelo sets TCP_NODELAY (a segment then carries a batch, not a block).
//
// Any thread, on a socket that the calling thread owns (socket.h for Shutdown from another).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/net/socket.h"

// One block of a gathered send.
struct SendPiece {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// Writes every piece, in order, with as few sendmsg calls as the kernel allows (one when it
// has room for them all); the progress rule is SocketSendAllWithProgress's (tcp.h): never a
// wait longer than progressTimeout for Tavelo to take or acknowledge more (ETIMEDOUT). *sent
// holds the bytes taken before the outcome, across the pieces, so that the caller knows which
// blocks the kernel took whole and which one it cut. False at the first failed call.
bool SendGatheredWithProgress(const CSocket& socket, std::span<const SendPiece> pieces,
                              std::chrono::milliseconds progressTimeout, std::size_t* sent, int* error);

// TCP_NODELAY on; false (error set) when the option cannot be set.
bool EnableNoDelay(const CSocket& socket, int* error = nullptr);
