// Little-endian loads and stores over message bytes, for the translation code. Every field
// of every message is little-endian on both sides, and bodies sit in receive buffers at
// arbitrary offsets, so fields are assembled byte by byte rather than cast in place. The
// helpers are the framing code's own, so that both sides read a field the same way.
#pragma once

#include "link/message_header.h"

namespace xlate {
using ::LoadU16;
using ::LoadU32;
using ::StoreU16;
using ::StoreU32;
}  // namespace xlate
