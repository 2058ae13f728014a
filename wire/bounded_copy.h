// The one way a handler takes a fixed layout out of a delivery: copy what arrived, zero the
// rest, so that a short delivery never lets a later read run past the bytes received and
// never leaves stale bytes in the layout. Pure function; safe from any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

// Fills out with the bytes message[offset, offset + out.size()) as far as they lie within
// the byteCount bytes received, and zeroes the rest of out. message may be null (nothing
// arrived). Returns how many bytes were copied.
inline std::size_t CopyDelivered(std::span<std::uint8_t> out, const std::uint8_t* message,
                                 std::size_t byteCount, std::size_t offset = 0) {
  const std::size_t available = message != nullptr && byteCount > offset ? byteCount - offset : 0;
  const std::size_t copied = std::min(available, out.size());
  if (copied > 0) std::memcpy(out.data(), message + offset, copied);
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(copied), out.end(), std::uint8_t{0});
  return copied;
}
