/*
 * Frames a byte stream by the length in each header. Feed first lets Gather complete what an
 * earlier receive left over, then walks the rest in place and passes whole messages to Deliver. A
 * tail too short for its header or its length goes to Gather and waits for the next Feed. Drop
 * ends the walk at a length below 4, and Finish reports what is still held when the stream ends.
 */
#include "link/message_splitter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "wire/message_header.h"
#include "wire/reporter.h"

CMessageSplitter::CMessageSplitter(IReporter& reporter, PeerMessageHandler handler)
    : m_reporter(reporter), m_handler(std::move(handler)), m_pending(std::make_unique<std::uint8_t[]>(kMaxMessageSize)) {}

void CMessageSplitter::Feed(const std::uint8_t* data, std::size_t count) {
  // Gather takes less than count only after it has delivered and reset, so the loop starts with
  // nothing pending.
  std::size_t offset = m_pendingCount > 0 ? Gather(data, count) : 0;
  while (offset < count) {
    const std::size_t remaining = count - offset;
    if (remaining < kMessageHeaderSize) {
      Gather(data + offset, remaining);
      return;
    }
    const MessageHeader header = ReadMessageHeader(data + offset);
    if (header.length < kMessageHeaderSize) {
      Drop(remaining, header.length);
      return;
    }
    if (header.length > remaining) {
      Gather(data + offset, remaining);
      return;
    }
    Deliver(header.id, data + offset, header.length);
    offset += header.length;
  }
}

std::size_t CMessageSplitter::Gather(const std::uint8_t* data, std::size_t count) {
  std::size_t taken = 0;
  if (m_pendingCount < kMessageHeaderSize) {
    taken = std::min(kMessageHeaderSize - m_pendingCount, count);
    std::memcpy(m_pending.get() + m_pendingCount, data, taken);
    m_pendingCount += taken;
    if (m_pendingCount < kMessageHeaderSize) return taken;
  }
  const MessageHeader header = ReadMessageHeader(m_pending.get());
  if (header.length < kMessageHeaderSize) {
    Drop(m_pendingCount + (count - taken), header.length);
    // Claiming all of count ends Feed's loop: without a usable length the next header cannot be
    // located.
    return count;
  }
  // The length is at least the pending count here, so the subtraction cannot wrap. With 3 bytes
  // pending, 10 arriving and a length of 8, taken goes from 1 to 5, and Feed goes on at offset 5.
  const std::size_t more = std::min<std::size_t>(header.length - m_pendingCount, count - taken);
  std::memcpy(m_pending.get() + m_pendingCount, data + taken, more);
  m_pendingCount += more;
  taken += more;
  if (m_pendingCount == header.length) {
    Deliver(header.id, m_pending.get(), header.length);
    Reset();
  }
  return taken;
}

void CMessageSplitter::Drop(std::size_t count, std::uint16_t length) {
  char text[kReportTextSize] = {};
  std::snprintf(text, sizeof text, "Dropped %d bytes from Tavelo: invalid message length %d", static_cast<int>(count),
                static_cast<int>(length));
  m_reporter.Report(text, kErrorPane);
  Reset();
}

void CMessageSplitter::Deliver(std::uint16_t id, const std::uint8_t* message, std::size_t byteCount) {
  if (m_handler) m_handler(id, message, byteCount);
}

void CMessageSplitter::Finish() {
  if (m_pendingCount == 0) return;
  // The bytes behind m_pendingCount are zero, so a header cut short reads as one whose
  // missing bytes are zero; its total is then unknown, and the header's size is shown.
  const MessageHeader header = ReadMessageHeader(m_pending.get());
  const std::size_t total = m_pendingCount >= kMessageHeaderSize ? header.length : kMessageHeaderSize;
  char text[kReportTextSize] = {};
  std::snprintf(text, sizeof text, "Dropped incomplete Tavelo message %X: %d of %d bytes", static_cast<unsigned>(header.id),
                static_cast<int>(m_pendingCount), static_cast<int>(total));
  m_reporter.Report(text, kErrorPane);
  Reset();
}

void CMessageSplitter::Reset() {
  // Clearing the used bytes is enough, as those behind them are still zero; Finish relies on that
  // when it reads a header cut short.
  std::memset(m_pending.get(), 0, m_pendingCount);
  m_pendingCount = 0;
}
