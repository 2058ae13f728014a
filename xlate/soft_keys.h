// The CSU-M soft keys that a PBX data response carries, reported one line each. Runs on
// the listener thread inside CPeerMessageHandler; keeps no state and sends nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "wire/pbx_data_response.h"
#include "wire/reporter.h"

inline constexpr std::size_t kSdnShownCharacters = kSdnFieldSize - 1;

using PbxPart = std::array<std::uint8_t, kPbxPartSize>;

// data: the soft-key data as received (offset 14 of the response onwards, only the bytes
// that belong to the message); an entry that does not lie wholly within it is absent, and
// the parse stops there. A missing number byte reads as 0. pbxPart: the response's bytes
// 4..13 (undelivered ones zero). id: the message's ID; only C_MSG_ID_PBX_DATA_RESPONSE and
// C_MSG_ID_PBX_DATA_UPDATE carry keys.
void ParseSoftKeys(std::span<const std::uint8_t> data, const PbxPart& pbxPart, std::uint32_t id,
                   IReporter& reporter);
