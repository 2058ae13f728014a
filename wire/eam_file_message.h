// C_MSG_ID_EAM_FILE_MIL and C_MSG_ID_EAM_FILE_TSEC: the router's announcement of a written
// EAM message file. The first 451 bytes of Tavelo's C_MSG_ID_MAPS_TX_DATA with the header
// set to the announcement's own and the file's Windows path at the record's path offset.
#pragma once

#include <cstddef>

#include "wire/signal_activity_record.h"

inline constexpr std::size_t kEamFileMessageSize = kRecordFixedBytes;
static_assert(kEamFileMessageSize == 451);
