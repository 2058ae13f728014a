// C_MSG_ID_TAVELO_REQUEST_MESSAGE and C_MSG_ID_START_SESSION_REQUEST: the header, then the
// station address as dotted text in a 16-byte field, NUL-terminated and zero-filled. Pure
// functions; safe from any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wire/message_header.h"
#include "wire/message_ids.h"

inline constexpr std::size_t kStationAddressOffset = kMessageHeaderSize;
inline constexpr std::size_t kStationAddressFieldSize = 16;
inline constexpr std::size_t kAddressMessageSize = kMessageHeaderSize + kStationAddressFieldSize;
inline constexpr std::size_t kTaveloRequestMessageSize = kAddressMessageSize;
inline constexpr std::size_t kStartSessionRequestSize = kAddressMessageSize;
static_assert(kTaveloRequestMessageSize == 20);

using AddressMessage = std::array<std::uint8_t, kAddressMessageSize>;
using TaveloRequestMessage = AddressMessage;

// A 20-byte message with id and the address text, cut to 15 characters so that the
// field always keeps its terminator.
inline AddressMessage BuildAddressMessage(std::uint16_t id, std::string_view stationAddress) {
  AddressMessage message{};
  WriteMessageHeader(message.data(), {id, static_cast<std::uint16_t>(message.size())});
  const std::size_t count = std::min(stationAddress.size(), kStationAddressFieldSize - 1);
  std::copy_n(stationAddress.begin(), count, message.begin() + kStationAddressOffset);
  return message;
}

inline TaveloRequestMessage BuildTaveloRequestMessage(std::string_view stationAddress) {
  return BuildAddressMessage(C_MSG_ID_TAVELO_REQUEST_MESSAGE, stationAddress);
}
inline AddressMessage BuildStartSessionRequest(std::string_view masterAddress) {
  return BuildAddressMessage(C_MSG_ID_START_SESSION_REQUEST, masterAddress);
}
