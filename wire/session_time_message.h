// C_MSG_ID_SESSION_TIME as the heartbeat sends it: the header and 20 zero bytes. Pure
// function; safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "wire/message_header.h"
#include "wire/message_ids.h"

inline constexpr std::size_t kSessionTimeMessageSize = kMessageHeaderSize + 20;
static_assert(kSessionTimeMessageSize == 24);

using SessionTimeMessage = std::array<std::uint8_t, kSessionTimeMessageSize>;

inline SessionTimeMessage BuildSessionTimeMessage() {
  SessionTimeMessage message{};
  WriteMessageHeader(message.data(), {C_MSG_ID_SESSION_TIME, static_cast<std::uint16_t>(message.size())});
  return message;
}
