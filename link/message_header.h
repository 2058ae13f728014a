// MessageHeader: the four bytes at the start of every message, on the router side and the
// Tavelo side alike: u16 id, then u16 length (the whole layout, header included), both
// little-endian. Also the two messages that the link builds itself. Pure functions over
// caller-owned bytes; safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr std::size_t kMessageHeaderSize = 4;
inline constexpr std::size_t kMessageIdOffset = 0;
inline constexpr std::size_t kMessageLengthOffset = 2;
// The length field is 16 bits wide.
inline constexpr std::size_t kMaxMessageSize = 65535;
// One receive from Tavelo; decimal, as Tavelo sizes its writes against it.
inline constexpr std::size_t kReceiveBufferSize = 50000;

inline constexpr std::uint16_t C_MSG_ID_START_SESSION_REQUEST = 0x9101;
inline constexpr std::uint16_t C_MSG_ID_TAVELO_REQUEST_MESSAGE = 0x9103;
inline constexpr std::uint16_t C_MSG_ID_SESSION_TIME = 0x6301;

inline std::uint16_t LoadU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t LoadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void StoreU16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}
inline void StoreU32(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
  p[2] = static_cast<std::uint8_t>(value >> 16);
  p[3] = static_cast<std::uint8_t>(value >> 24);
}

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

// C_MSG_ID_TAVELO_REQUEST_MESSAGE and C_MSG_ID_START_SESSION_REQUEST: the header, then the
// station address as dotted text in a 16-byte field, NUL-terminated and zero-filled.
inline constexpr std::size_t kStationAddressOffset = kMessageHeaderSize;
inline constexpr std::size_t kStationAddressFieldSize = 16;
inline constexpr std::size_t kTaveloRequestMessageSize = kMessageHeaderSize + kStationAddressFieldSize;
inline constexpr std::size_t kStartSessionRequestSize = kMessageHeaderSize + kStationAddressFieldSize;
static_assert(kTaveloRequestMessageSize == 20);

// C_MSG_ID_SESSION_TIME as the heartbeat sends it: the header and 20 zero bytes.
inline constexpr std::size_t kSessionTimeMessageSize = kMessageHeaderSize + 20;
static_assert(kSessionTimeMessageSize == 24);

using TaveloRequestMessage = std::array<std::uint8_t, kTaveloRequestMessageSize>;
using SessionTimeMessage = std::array<std::uint8_t, kSessionTimeMessageSize>;

// A 20-byte message with id and the address text, cut to 15 characters so that the
// field always keeps its terminator.
std::array<std::uint8_t, 20> BuildAddressMessage(std::uint16_t id, std::string_view stationAddress);

inline TaveloRequestMessage BuildTaveloRequestMessage(std::string_view stationAddress) {
  return BuildAddressMessage(C_MSG_ID_TAVELO_REQUEST_MESSAGE, stationAddress);
}
inline std::array<std::uint8_t, kStartSessionRequestSize> BuildStartSessionRequest(std::string_view masterAddress) {
  return BuildAddressMessage(C_MSG_ID_START_SESSION_REQUEST, masterAddress);
}
SessionTimeMessage BuildSessionTimeMessage();
