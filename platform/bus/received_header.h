// Reading one header of a received NATS message from the header bytes themselves.
//
// natsMsgHeader_Get parses every header of the message into a hash table of small
// allocations, which the client frees with the message on its collector thread: for a relay
// that only wants the sender, that freeing is most of the collector's work. The client keeps
// the header block as the server sent it, in the message's own allocation between the
// subject (or the reply) and the payload, with a NUL after it; it has no call that hands the
// block out. ReceivedHeaderBlock finds the block there and accepts it only when everything
// that layout promises holds (the order of the pointers, the NUL before the payload, no NUL
// inside, the "NATS/1.0" line first, a short block); ScanHeaderBlock reads a key the way
// the client's own parser does, and says kUnsure for anything that parser might read
// otherwise (a status line, folded lines, an empty value, a line it would refuse), so that
// the caller asks the client then. The client's major version is pinned below: the layout
// is the client's, not its interface, and tests/integration/bus/received_header_test.cpp
// compares both readings on messages from a real server.
//
// Pure functions over the message's bytes; any thread that owns the message.
#pragma once

#include <nats/version.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/bus/nats_handles.h"

static_assert(NATS_VERSION_MAJOR == 3, "the received header block's place is that of the 3.x client");

// The header block of a received message ("NATS/1.0\r\n...\r\n\r\n"), or nullopt when the
// message has none or its bytes are not laid out as expected.
std::optional<std::string_view> ReceivedHeaderBlock(const natsMsg* msg);

enum class HeaderScan {
  kFound,    // value holds the first value of the key, trimmed as the client trims it
  kMissing,  // the block is well formed and has no such key
  kUnsure,   // the block is one that only the client's parser may judge
};
struct HeaderScanResult {
  HeaderScan outcome = HeaderScan::kUnsure;
  std::string_view value;
};

// The key's first value in a whole header block; key is case-sensitive, as in the client.
HeaderScanResult ScanHeaderBlock(std::string_view block, std::string_view key);

// Header blocks longer than this are left to the client (ours carry two short headers).
inline constexpr std::size_t kMostScannedHeaderBytes = 4096;

// The Corvale-Sender of a received router message, 0 when it is missing or unreadable: from
// the header bytes where they allow it, else from natsMsgHeader_Get.
std::uint32_t ReadSenderOfReceived(natsMsg* msg);
