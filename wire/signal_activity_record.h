// The 453-byte record that carries signal-activity and MAPS data in both directions: the
// C_MSG_ID_SIGNAL_ACTIVITY_RECORD towards Tavelo (a text follows it in the same block) and
// Tavelo's C_MSG_ID_MAPS_TX_DATA (its text follows at offset 453), whose first 451 bytes
// also make the router's EAM file messages (eam_file_message.h). The length field counts
// only the fixed part; the text's size is the count at offset 451. Constants only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/message_header.h"
#include "wire/message_ids.h"

inline constexpr std::size_t kSignalActivityRecordSize = 453;  // header + 447 body + u16 count
inline constexpr std::size_t kRecordBodyOffset = kMessageHeaderSize;
inline constexpr std::size_t kRecordPathOffset = 75;           // zero-terminated file path
inline constexpr std::size_t kRecordStationNameOffset = 337;   // zero-terminated station name
inline constexpr std::size_t kRecordCountOffset = 451;         // u16: text bytes that follow
inline constexpr std::size_t kRecordTextOffset = kSignalActivityRecordSize;
// Header and body: the part that travels unchanged between the two sides.
inline constexpr std::size_t kRecordFixedBytes = kRecordCountOffset;  // offsets 0..450
inline constexpr std::size_t kRecordBodyBytes = kRecordFixedBytes - kRecordBodyOffset;
// A text longer than this cannot be framed behind the record: the length field of the
// block that carries both is 16 bits wide.
inline constexpr std::size_t kMaxRecordTextSize = kMaxMessageSize - kSignalActivityRecordSize;

static_assert(kRecordBodyBytes == 447);
static_assert(kRecordCountOffset + 2 == kSignalActivityRecordSize);
static_assert(kRecordPathOffset < kRecordStationNameOffset &&
              kRecordStationNameOffset < kRecordFixedBytes);
