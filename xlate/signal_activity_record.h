// The 453-byte record that carries signal-activity and MAPS data in both directions: the
// 0x8309 record towards Tavelo (a text follows it in the same block) and Tavelo's
// C_MSG_ID_MAPS_TX_DATA (its text follows at offset 453), whose first 451 bytes also make the
// router's 0x8305 / 0x8307 EAM file messages. Constants only.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint16_t kSignalActivityRecordId = 0x8309;
inline constexpr std::size_t kSignalActivityRecordSize = 453;  // header + 447 body + u16 count
inline constexpr std::size_t kRecordBodyOffset = 4;
inline constexpr std::size_t kRecordPathOffset = 75;           // zero-terminated file path
inline constexpr std::size_t kRecordStationNameOffset = 337;   // zero-terminated station name
inline constexpr std::size_t kRecordCountOffset = 451;         // u16: text bytes that follow
inline constexpr std::size_t kRecordTextOffset = kSignalActivityRecordSize;
// Header and body: the part that travels unchanged between the two sides.
inline constexpr std::size_t kRecordFixedBytes = kRecordCountOffset;  // offsets 0..450
inline constexpr std::size_t kRecordBodyBytes = kRecordFixedBytes - kRecordBodyOffset;

static_assert(kRecordBodyBytes == 447);
static_assert(kRecordCountOffset + 2 == kSignalActivityRecordSize);
static_assert(kRecordPathOffset < kRecordStationNameOffset &&
              kRecordStationNameOffset < kRecordFixedBytes);
