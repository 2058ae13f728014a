// One line of text for each frame the simulator sees or sends, so that a person or a
// script can follow the link. Pure functions: safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tavelo_sim {

// Bytes as text that stays on one line: printable ASCII as it is, \n \r \t \\ \" escaped,
// every other byte as \xNN. At most maxBytes are shown; the rest is counted, not printed.
std::string EscapeText(std::string_view bytes, std::size_t maxBytes);

// "<ID hex> <name> len=<length field>" and what the frame's layout says: the station
// address of a request, the fields and text of a signal-activity record, the count of a
// heartbeat (heartbeatCount, used only for 0x6301), the SDN and keys of a PBX response,
// the first body bytes in hex for the rest.
std::string DescribeFrame(std::span<const std::uint8_t> frame, std::uint64_t heartbeatCount);

// The message name for an ID, "unknown" when the simulator has none for it.
const char* SimMessageName(std::uint16_t id);

}  // namespace tavelo_sim
