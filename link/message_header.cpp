/*
 * Builds fixed-size messages by value: a zeroed array first, then the header, then any text over
 * the zeros.
 */
#include "link/message_header.h"

#include <algorithm>

std::array<std::uint8_t, 20> BuildAddressMessage(std::uint16_t id, std::string_view stationAddress) {
  std::array<std::uint8_t, 20> message{};
  WriteMessageHeader(message.data(), {id, static_cast<std::uint16_t>(message.size())});
  // At most 15 characters land in bytes 4 to 18, so byte 19 stays zero.
  const std::size_t count = std::min(stationAddress.size(), kStationAddressFieldSize - 1);
  std::copy_n(stationAddress.begin(), count, message.begin() + kStationAddressOffset);
  return message;
}

SessionTimeMessage BuildSessionTimeMessage() {
  SessionTimeMessage message{};
  WriteMessageHeader(message.data(), {C_MSG_ID_SESSION_TIME, static_cast<std::uint16_t>(message.size())});
  return message;
}
