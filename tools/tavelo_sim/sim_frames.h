// The layouts that the simulator reads and writes, as named offsets, and builders for the
// frames it sends. Every builder returns one whole block, ready for a single send. Pure
// functions: safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "wire/message_catalog.h"
#include "wire/message_ids.h"
#include "wire/pbx_data_response.h"
#include "wire/signal_activity_record.h"

// The layouts are those of wire/; the simulator adds only what it alone sends.
namespace tavelo_sim {

using Frame = std::vector<std::uint8_t>;

// C_MSG_ID_TRAINING_INITIATED_RESPONSE, as the catalogue sizes it.
inline constexpr std::size_t kTrainingInitiatedResponseSize =
    LayoutSizeOf(MessageSide::kFromTavelo, C_MSG_ID_TRAINING_INITIATED_RESPONSE);
static_assert(kTrainingInitiatedResponseSize == 6);

// A block of `size` bytes (at least the header) with id and length set, the rest zero.
Frame BuildFrame(std::uint16_t id, std::size_t size);
Frame BuildResponseMessage(std::uint32_t response);
Frame BuildTrainingInitiatedResponse();
// C_MSG_ID_MAPS_TX_DATA: station name at 337, character count at 451, text from 453, and a
// length field of 453 + count so that a peer that steps by length lands on the next frame.
// The station name is cut to fit before the count; the text to kMaxRecordTextSize.
Frame BuildMapsText(std::string_view station, std::string_view text);
// C_MSG_ID_PBX_DATA_RESPONSE: SDN (at most 7 characters) and soft-key numbers
// (at most 127 of them), every other byte zero.
Frame BuildPbxDataResponse(std::string_view sdn, const std::vector<std::int8_t>& softKeys);

}  // namespace tavelo_sim
