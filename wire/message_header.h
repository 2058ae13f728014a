// MessageHeader: the four bytes at the start of every message, on the router side and the
// Tavelo side alike: u16 id, then u16 length (the whole layout, header included), both
// little-endian. A block shorter than the header is not a message. Pure functions over
// caller-owned bytes; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/byte_order.h"

inline constexpr std::size_t kMessageHeaderSize = 4;
inline constexpr std::size_t kMessageIdOffset = 0;
inline constexpr std::size_t kMessageLengthOffset = 2;
// The length field is 16 bits wide.
inline constexpr std::size_t kMaxMessageSize = 65535;

struct MessageHeader {
  std::uint16_t id = 0;
  std::uint16_t length = 0;
};

// p must hold kMessageHeaderSize bytes.
inline MessageHeader ReadMessageHeader(const std::uint8_t* p) {
  return {LoadU16(p + kMessageIdOffset), LoadU16(p + kMessageLengthOffset)};
}
inline void WriteMessageHeader(std::uint8_t* p, MessageHeader header) {
  StoreU16(p + kMessageIdOffset, header.id);
  StoreU16(p + kMessageLengthOffset, header.length);
}

// One receive from Tavelo; decimal, as Tavelo sizes its writes against it.
inline constexpr std::size_t kReceiveBufferSize = 50000;
