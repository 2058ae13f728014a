// Little-endian loads and stores over byte buffers, for the simulator's own frames: the same
// helpers as the proxy's framing code, since every field of the protocol is little-endian on
// both sides. Nothing here casts a struct over bytes.
#pragma once

#include "link/message_header.h"

namespace tavelo_sim {
using ::LoadU16;
using ::LoadU32;
using ::StoreU16;
using ::StoreU32;
}  // namespace tavelo_sim
