// C_MSG_ID_PBX_DATA_RESPONSE: 4014 bytes. After the header, a 10-byte PBX part whose bytes
// 3..9 are the SDN; from offset 14 the soft-key data: a signed count byte, then 18-byte
// entries whose first byte is the soft-key number. Constants only.
#pragma once

#include <cstddef>

#include "wire/message_header.h"

inline constexpr std::size_t kPbxDataResponseSize = 4014;
inline constexpr std::size_t kPbxPartOffset = kMessageHeaderSize;  // in the response
inline constexpr std::size_t kPbxPartSize = 10;
inline constexpr std::size_t kSoftKeyDataOffset = kPbxPartOffset + kPbxPartSize;  // in the response
inline constexpr std::size_t kSdnOffset = 3;   // in the PBX part
inline constexpr std::size_t kSdnFieldSize = 7;
inline constexpr std::size_t kSoftKeyEntrySize = 18;
inline constexpr std::size_t kMaxSoftKeys = 127;  // the count is a signed byte
static_assert(kSoftKeyDataOffset == 14);
static_assert(kSdnOffset + kSdnFieldSize == kPbxPartSize);
static_assert(kSoftKeyDataOffset + 1 + kSoftKeyEntrySize * kMaxSoftKeys <= kPbxDataResponseSize);
