// The two TCP ports of the Tavelo link: Tavelo's, which this station connects to, and this
// station's listener, which Tavelo connects back to.
#pragma once

#include <cstdint>

inline constexpr std::uint16_t kPeerPort = 3940;       // Tavelo's port, outbound
inline constexpr std::uint16_t kListenerPort = 23743;  // this station's inbound port
