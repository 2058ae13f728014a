// The names the simulator prints: those of the catalogue's IDs that cross the Tavelo link
// (what the router passes on, what Tavelo sends, the request and the signal-activity record).
#include "tools/tavelo_sim/frame_printer.h"
#include "wire/message_catalog.h"
#include "wire/message_ids.h"

namespace tavelo_sim {
namespace {

constexpr bool CrossesTaveloLink(const MessageCatalogEntry& entry) {
  return (entry.side == MessageSide::kFromRouter && entry.handling == MessageHandling::kPassOn) ||
         entry.side == MessageSide::kFromTavelo || entry.id == C_MSG_ID_TAVELO_REQUEST_MESSAGE;
}

}  // namespace

const char* SimMessageName(std::uint16_t id) {
  // The record has no name of its own in the catalogue.
  if (id == C_MSG_ID_SIGNAL_ACTIVITY_RECORD) return "signal-activity record";
  for (const MessageCatalogEntry& entry : kMessageCatalog) {
    if (entry.id == id && CrossesTaveloLink(entry) && entry.name != nullptr) return entry.name;
  }
  return "unknown";
}

}  // namespace tavelo_sim
