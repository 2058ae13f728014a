// The router messages that a relay of the benchmark subscribes to: every router-side message of
// the catalogue that has a name, which are the 26 the proxy registers for (the unnamed 0x8350
// is only logged when it comes). The raw relay takes the same subscriptions, so that the bus
// server and the client match each router message against as many as for the proxy.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "wire/message_catalog.h"

namespace relay_load {

inline constexpr std::size_t kSubscribedIdCount = [] {
  std::size_t count = 0;
  for (const MessageCatalogEntry& entry : MessageCatalog()) {
    if (entry.side == MessageSide::kFromRouter && entry.name != nullptr) ++count;
  }
  return count;
}();
static_assert(kSubscribedIdCount == 26, "the proxy subscribes to 26 router messages");

inline constexpr std::array<std::uint16_t, kSubscribedIdCount> kSubscribedIds = [] {
  std::array<std::uint16_t, kSubscribedIdCount> ids{};
  std::size_t at = 0;
  for (const MessageCatalogEntry& entry : MessageCatalog()) {
    if (entry.side == MessageSide::kFromRouter && entry.name != nullptr) ids[at++] = entry.id;
  }
  return ids;
}();

}  // namespace relay_load
