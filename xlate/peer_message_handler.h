// The Tavelo-to-router direction: every message that Tavelo sends. 15 types are forwarded
// into the Message Router as they are (0x8203 then has its soft keys parsed); 0x9104 is
// answered with a status message and turns the session time on; 0x8308 goes to the EAM
// message file; six types are only logged; any other ID is reported as unrecognisable.
//
// OnPeerMessage runs on the listener thread only, one message at a time in stream order.
// The handler keeps no state between calls; it does not own the services, which must
// outlive it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/message_catalog.h"
#include "xlate/proxy_services.h"

class CPeerMessageHandler {
 public:
  explicit CPeerMessageHandler(IPeerSideServices& services) : m_services(services) {}

  CPeerMessageHandler(const CPeerMessageHandler&) = delete;
  CPeerMessageHandler& operator=(const CPeerMessageHandler&) = delete;

  // id: the header's ID; message: the message's first byte; byteCount: the message's own
  // bytes as received (valid during the call). Nothing beyond byteCount is read, and the
  // router is never handed more than the record or the delivery holds.
  void OnPeerMessage(std::uint16_t id, const std::uint8_t* message, std::size_t byteCount);

 private:
  void Forward(const MessageCatalogEntry& entry, const std::uint8_t* message, std::size_t byteCount);
  void ParseSoftKeysOf(const std::uint8_t* message, std::size_t byteCount, std::uint16_t id);
  void AnswerTaveloResponse(const MessageCatalogEntry& entry, const std::uint8_t* message,
                            std::size_t byteCount);
  void HandleMapsData(const MessageCatalogEntry& entry, const std::uint8_t* message,
                      std::size_t byteCount);

  IPeerSideServices& m_services;
};
