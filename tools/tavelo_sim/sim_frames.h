// The layouts that the simulator reads and writes, as named offsets, and builders for the
// frames it sends. Every builder returns one whole block, ready for a single send. Pure
// functions: safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tavelo_sim {

using Frame = std::vector<std::uint8_t>;

inline constexpr std::size_t kHeaderSize = 4;  // u16 id, u16 length

// What the proxy sends.
inline constexpr std::uint16_t kRequestMessageId = 0x9103;
inline constexpr std::size_t kRequestMessageSize = kHeaderSize + 16;  // + station address text
inline constexpr std::size_t kRequestAddressOffset = 4;
inline constexpr std::size_t kRequestAddressWidth = 16;
inline constexpr std::uint16_t kSessionTimeId = 0x6301;
inline constexpr std::size_t kSessionTimeSize = kHeaderSize + 20;

// The signal-activity record carries a text behind its fixed part; its length field counts
// only the fixed part, so the frame's size comes from the character count.
inline constexpr std::uint16_t kSignalActivityRecordId = 0x8309;
inline constexpr std::size_t kRecordFixedSize = 453;
inline constexpr std::size_t kRecordPathOffset = 75;
inline constexpr std::size_t kRecordStationOffset = 337;
inline constexpr std::size_t kRecordCountOffset = 451;
inline constexpr std::size_t kRecordTextOffset = kRecordFixedSize;
static_assert(kRecordCountOffset + 2 == kRecordFixedSize);

// What the simulator sends.
inline constexpr std::uint16_t kResponseMessageId = 0x9104;
inline constexpr std::size_t kResponseMessageSize = kHeaderSize + 4;  // + u32 response
inline constexpr std::uint16_t kTrainingInitiatedResponseId = 0x6101;
inline constexpr std::size_t kTrainingInitiatedResponseSize = 6;
inline constexpr std::uint16_t kMapsTxDataId = 0x8308;
inline constexpr std::uint16_t kPbxDataResponseId = 0x8203;
inline constexpr std::size_t kPbxDataResponseSize = 4014;
inline constexpr std::size_t kPbxSdnOffset = 4 + 3;  // the PBX part starts at 4; SDN at its 3
inline constexpr std::size_t kPbxSdnWidth = 7;
inline constexpr std::size_t kPbxSoftKeysOffset = 14;
inline constexpr std::size_t kSoftKeyEntrySize = 18;
inline constexpr std::size_t kMaxSoftKeys = 127;  // the count is a signed byte
static_assert(kPbxSoftKeysOffset + 1 + kSoftKeyEntrySize * kMaxSoftKeys <= kPbxDataResponseSize);

// A MAPS text longer than this cannot be framed: the length field is 16 bits wide.
inline constexpr std::size_t kMaxMapsTextSize = 0xFFFF - kRecordFixedSize;

// A block of `size` bytes (at least the header) with id and length set, the rest zero.
Frame BuildFrame(std::uint16_t id, std::size_t size);
Frame BuildResponseMessage(std::uint32_t response);
Frame BuildTrainingInitiatedResponse();
// C_MSG_ID_MAPS_TX_DATA: station name at 337, character count at 451, text from 453, and a
// length field of 453 + count so that a peer that steps by length lands on the next frame.
// The station name is cut to fit before the count; the text to kMaxMapsTextSize.
Frame BuildMapsText(std::string_view station, std::string_view text);
// C_MSG_ID_PBX_DATA_RESPONSE: SDN (at most 7 characters) and soft-key numbers
// (at most 127 of them), every other byte zero.
Frame BuildPbxDataResponse(std::string_view sdn, const std::vector<std::int8_t>& softKeys);

}  // namespace tavelo_sim
