// Cuts the byte stream that the proxy writes into whole frames, however the reads fall: a
// frame may straddle reads, and one read may hold several frames. Owned and called by one
// thread (the simulator's loop).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace tavelo_sim {

// The size of the frame that starts with `head`, or 0 while more bytes are needed to know
// it. The signal-activity record (0x8309) is 453 bytes plus the u16 count at offset 451,
// whatever its length field says; every other frame is its length field. A length below
// the header's own 4 bytes gives kUnframeable.
inline constexpr std::size_t kUnframeable = static_cast<std::size_t>(-1);
std::size_t FrameSize(std::span<const std::uint8_t> head);

class CFrameReassembler {
 public:
  using FrameHandler = std::function<void(std::span<const std::uint8_t> frame)>;

  // Appends the bytes and hands each completed frame to onFrame, in stream order; the span
  // is valid during the call only. A frame that cannot be stepped over (length below 4)
  // loses the stream's framing: the bytes held from it on are dropped and their count
  // returned, and the next byte fed is taken as the start of a header.
  std::size_t Feed(std::span<const std::uint8_t> bytes, const FrameHandler& onFrame);

  // Bytes held of a frame not yet complete.
  std::size_t Pending() const { return m_buffer.size(); }
  // Forgets a partial frame, as when the connection it came on ends.
  void Reset() { m_buffer.clear(); }

 private:
  std::vector<std::uint8_t> m_buffer;
};

}  // namespace tavelo_sim
