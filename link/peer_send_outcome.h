// What became of one block handed to the link to Tavelo, and the flag that SendToPeer's
// callers have always been given for it. Only kSent means that Tavelo may have the block: the
// kernel took it whole on an established connection. Even then Tavelo may never acknowledge
// it; what a lost connection still held is counted by the link as not delivered.
#pragma once

#include <cstdint>

enum class PeerSendOutcome : std::uint8_t {
  kSent,            // the kernel took the block whole on an established connection
  kNothingToSend,   // no block, or a size that is not positive
  kNoConnection,    // no connection at the block, and the one reconnect attempt failed
  kLostUnreachable, // the connection was lost under the block, and the reconnect failed
  kSendFailed,      // a send failed on the connection made for the block too (or its request message did)
  kShutDown,        // the link is interrupted or closed: nothing more is sent
  kQueued,          // taken into the caller's open batch: its sink is told what became of it
};

// The SendToPeer flag: false only when a send call failed for the block (or the link has
// shut down); a block dropped because no connection could be made still gives true.
constexpr bool PeerSendFlag(PeerSendOutcome outcome) {
  switch (outcome) {
    case PeerSendOutcome::kSent:
    case PeerSendOutcome::kNothingToSend:
    case PeerSendOutcome::kNoConnection:
    case PeerSendOutcome::kQueued:
      return true;
    case PeerSendOutcome::kLostUnreachable:
    case PeerSendOutcome::kSendFailed:
    case PeerSendOutcome::kShutDown:
      break;
  }
  return false;
}

// True when the block was dropped because Tavelo could not be reached at all.
constexpr bool PeerUnreachable(PeerSendOutcome outcome) {
  return outcome == PeerSendOutcome::kNoConnection || outcome == PeerSendOutcome::kLostUnreachable;
}
