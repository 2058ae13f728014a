// EAM message files: the text of a Tavelo C_MSG_ID_MAPS_TX_DATA is written to
// "\\<station address>\Corvale\Runtime\eam_msg<n>.txt" (reached through the path mapping
// under Root()) and the router is told where it lies, with C_MSG_ID_EAM_FILE_MIL or
// C_MSG_ID_EAM_FILE_TSEC by the station named in the message. Runs on the listener thread
// inside CPeerMessageHandler, one call at a time; no file stays open between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "xlate/proxy_services.h"

// The router message ID for a station name (compared whole and case-sensitively), or none
// for a station that is not listed.
std::optional<std::uint16_t> EamMessageIdForStation(std::string_view stationName);

// message: the C_MSG_ID_MAPS_TX_DATA's own bytes as received (its fixed 453 bytes, then its
// text). Nothing is read beyond them. A station outside the lists, or a count of 0, does
// nothing. The file is written whole and closed, or "Failed to write EAM message file %s" is
// reported as an error and nothing reaches the router.
void WriteEamFile(IPeerSideServices& services, std::span<const std::uint8_t> message);
