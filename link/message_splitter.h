// CMessageSplitter: cuts Tavelo's TCP stream into whole messages. The stream arrives in
// receives of any size; a message that straddles receives is completed from the next ones
// and handed on whole, so every message of up to 65535 bytes reaches the handler once, in
// stream order, with its byte count (the header's length).
//
// A message that lies wholly within one receive is handed on in place, inside the caller's
// buffer; only a straddling one is gathered in the splitter's own buffer, which is zeroed
// behind the message so that reads past the byte count see zeros there as well.
//
// A header whose length is below 4 cannot be framed: the rest of the buffered bytes is
// dropped and reported, and the next receive starts with a new header.
//
// One instance belongs to one thread (the listener thread); the handler runs on it,
// synchronously, and the message pointer is valid only during the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "wire/reporter.h"

using PeerMessageHandler = std::function<void(std::uint16_t id, const std::uint8_t* message, std::size_t byteCount)>;

class CMessageSplitter {
 public:
  // reporter and handler must outlive the splitter.
  CMessageSplitter(IReporter& reporter, PeerMessageHandler handler);
  CMessageSplitter(const CMessageSplitter&) = delete;
  CMessageSplitter& operator=(const CMessageSplitter&) = delete;

  // Hands on every message that the bytes complete.
  void Feed(const std::uint8_t* data, std::size_t count);

  // The connection ended: a message still incomplete is dropped and reported. The
  // splitter is then ready for a new connection.
  void Finish();

  // Forgets any partial message without a report (a new connection starts clean).
  void Reset();

  // Bytes of an incomplete message held for the next Feed.
  std::size_t Pending() const { return m_pendingCount; }

 private:
  // Adds bytes to the gathered message; returns how many of data it took.
  std::size_t Gather(const std::uint8_t* data, std::size_t count);
  void Drop(std::size_t count, std::uint16_t length);
  void Deliver(std::uint16_t id, const std::uint8_t* message, std::size_t byteCount);

  IReporter& m_reporter;
  PeerMessageHandler m_handler;
  std::unique_ptr<std::uint8_t[]> m_pending;  // kMaxMessageSize bytes, zero beyond m_pendingCount
  std::size_t m_pendingCount = 0;
};
