// The router-to-Tavelo direction: every message that the Message Router delivers to this
// station. Own messages are dropped; 18 types are passed on to Tavelo as they are; three
// bulk types become 0x8309 records (bulk_forwarding.h); 0x9101 runs the session start;
// five types are only logged; any other ID is reported as unknown.
//
// OnRouterMessage runs on the bus's delivery thread, one delivery at a time and in the bus's
// order. The handler keeps no state between calls; it
// does not own the services, which must outlive it.
#pragma once

#include <cstdint>

#include "wire/message_catalog.h"
#include "xlate/proxy_services.h"

class CRouterMessageHandler {
 public:
  explicit CRouterMessageHandler(IRouterSideServices& services) : m_services(services) {}

  CRouterMessageHandler(const CRouterMessageHandler&) = delete;
  CRouterMessageHandler& operator=(const CRouterMessageHandler&) = delete;

  // message: the delivered bytes, header first, valid during the call; byteCount: exactly how
  // many bytes were delivered (nothing beyond them is read); id selects the case, not the
  // header's id field; sender: the sender's process ID; reserved is not read. Always 0.
  std::int32_t OnRouterMessage(const std::uint8_t* message, std::uint32_t byteCount, std::uint32_t id,
                               std::uint32_t sender, std::uint32_t reserved);

 private:
  void PassOn(const MessageCatalogEntry& entry, const std::uint8_t* message, std::uint32_t byteCount);
  void StartSession(const MessageCatalogEntry& entry, const std::uint8_t* message,
                    std::uint32_t byteCount);

  IRouterSideServices& m_services;
};
