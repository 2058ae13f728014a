// The CSU-M soft keys that a PBX data response carries, reported one line each. Runs on
// the listener thread inside CPeerMessageHandler; keeps no state and sends nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "ctrl/reporter.h"

inline constexpr std::uint16_t kPbxDataResponseId = 0x8203;  // C_MSG_ID_PBX_DATA_RESPONSE
inline constexpr std::uint16_t kPbxDataUpdateId = 0x8205;    // C_MSG_ID_PBX_DATA_UPDATE
inline constexpr std::size_t kPbxPartOffset = 4;              // in the response
inline constexpr std::size_t kPbxPartSize = 10;
inline constexpr std::size_t kSoftKeyDataOffset = 14;         // in the response
inline constexpr std::size_t kSdnOffset = 3;                  // in the PBX part
inline constexpr std::size_t kSdnShownCharacters = 6;         // of its 7-byte field
inline constexpr std::size_t kSoftKeyEntrySize = 18;

using PbxPart = std::array<std::uint8_t, kPbxPartSize>;

// data: the soft-key data as received (offset 14 of the response onwards, only the bytes
// that belong to the message); an entry that does not lie wholly within it is absent, and
// the parse stops there. A missing number byte reads as 0. pbxPart: the response's bytes
// 4..13 (undelivered ones zero). id: the message's ID; only 0x8203 and 0x8205 carry keys.
void ParseSoftKeys(std::span<const std::uint8_t> data, const PbxPart& pbxPart, std::uint32_t id,
                   IReporter& reporter);
