/*
 * Turns a run of stream bytes into whole frames: Feed appends to one buffer, asks FrameSize about
 * the bytes at the read position and hands out a frame once the last of its bytes is held. What
 * stays behind is the start of the next frame, so bytes must be fed in stream order.
 */
#include "tools/tavelo_sim/frame_reassembler.h"

#include "tools/tavelo_sim/sim_frames.h"
#include "wire/byte_order.h"
#include "wire/message_header.h"
#include "wire/message_ids.h"
#include "wire/signal_activity_record.h"

namespace tavelo_sim {

std::size_t FrameSize(std::span<const std::uint8_t> head) {
  if (head.size() < kMessageHeaderSize) return 0;
  const std::uint16_t id = LoadU16(head.data());
  const std::uint16_t length = LoadU16(head.data() + 2);
  if (id == C_MSG_ID_SIGNAL_ACTIVITY_RECORD) {
    if (head.size() < kSignalActivityRecordSize) return 0;
    return kSignalActivityRecordSize + LoadU16(head.data() + kRecordCountOffset);
  }
  if (length < kMessageHeaderSize) return kUnframeable;
  return length;
}

std::size_t CFrameReassembler::Feed(std::span<const std::uint8_t> bytes,
                                    const FrameHandler& onFrame) {
  m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
  std::size_t offset = 0;
  std::size_t dropped = 0;
  while (offset < m_buffer.size()) {
    const std::span<const std::uint8_t> rest(m_buffer.data() + offset, m_buffer.size() - offset);
    const std::size_t size = FrameSize(rest);
    if (size == kUnframeable) {
      dropped = rest.size();
      offset = m_buffer.size();
      break;
    }
    // Size 0 means the header, or the record's count field, is still incomplete; both cases wait
    // for the next Feed.
    if (size == 0 || size > rest.size()) break;
    onFrame(rest.first(size));
    offset += size;
  }
  // Erased after the loop, because the spans given to onFrame point into m_buffer. For the same
  // reason onFrame must not call Feed or Reset on this object.
  m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(offset));
  return dropped;
}

}  // namespace tavelo_sim
