// The small fixed layouts around the session and the station's start, each the header and
// one u32:
// - C_MSG_ID_TAVELO_RESPONSE_MESSAGE (from Tavelo): its response, non-zero when it answered;
// - C_MSG_ID_STATUS_MESSAGE (to the router): 1 when Tavelo responded, else 0;
// - C_MSG_ID_PROCESSSTARTUPCOMPLETE (announced to the router): this program's process ID.
#pragma once

#include <cstddef>

#include "wire/message_header.h"
#include "wire/message_ids.h"

inline constexpr std::size_t kStatusValueOffset = kMessageHeaderSize;
inline constexpr std::size_t kTaveloResponseMessageSize = kMessageHeaderSize + 4;
inline constexpr std::size_t kStatusMessageSize = kMessageHeaderSize + 4;
inline constexpr std::size_t kStartupCompleteSize = kMessageHeaderSize + 4;
static_assert(kStatusMessageSize == 8 && kStartupCompleteSize == 8);
