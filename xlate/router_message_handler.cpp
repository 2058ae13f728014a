#include "xlate/router_message_handler.h"

#include <cstddef>
#include <span>

#include "wire/address_messages.h"
#include "wire/bounded_copy.h"
#include "wire/byte_order.h"
#include "wire/message_header.h"
#include "wire/reporter.h"
#include "xlate/bulk_forwarding.h"
#include "xlate/log_line.h"

std::int32_t CRouterMessageHandler::OnRouterMessage(const std::uint8_t* message, std::uint32_t byteCount,
                                                    std::uint32_t id, std::uint32_t sender,
                                                    std::uint32_t /*reserved*/) {
  // First, whatever the ID: this station's own publications come back to it.
  if (sender == m_services.ProcessId()) return 0;
  if (message == nullptr) byteCount = 0;

  const MessageCatalogEntry* entry = FindMessage(MessageSide::kFromRouter, id);
  if (entry == nullptr) {
    m_services.Report("Received Unknown Message", kErrorPane);
    return 0;
  }

  switch (entry->handling) {
    case MessageHandling::kPassOn:
      PassOn(*entry, message, byteCount);
      break;
    case MessageHandling::kSignalActivity:
      ForwardSignalActivity(m_services, message, byteCount, id, entry->logText);
      break;
    case MessageHandling::kDama:
      ForwardDama(m_services, id, entry->logText);
      break;
    case MessageHandling::kStartSession:
      StartSession(*entry, message, byteCount);
      break;
    case MessageHandling::kRouterLogOnly:
      xlate::ReportIdLine(m_services, kStatusPane, entry->logText, id);
      break;
    default:
      // FindMessage returns router-side rows only.
      break;
  }
  return 0;
}

void CRouterMessageHandler::PassOn(const MessageCatalogEntry& entry, const std::uint8_t* message,
                                   std::uint32_t byteCount) {
  const std::size_t layoutSize = entry.layoutSize;
  std::uint8_t block[kMaxPassOnLayoutSize] = {};
  CopyDelivered(std::span(block, layoutSize), message, byteCount);

  // Tavelo frames its stream by the length field, so whatever is sent must carry the length
  // it is sent with: a longer claim is cut to the layout, a shorter one (>= 4) sends only
  // that much (the undelivered part as zeros), and 0..3 cannot be framed at all.
  const std::uint16_t length = ReadMessageHeader(block).length;
  std::int32_t size = 0;
  if (length > layoutSize) {
    StoreU16(block + kMessageLengthOffset, static_cast<std::uint16_t>(layoutSize));
    size = static_cast<std::int32_t>(layoutSize);
  } else if (length >= kMessageHeaderSize) {
    size = length;
  }
  // Size 0 still goes to SendToPeer, which sends nothing but keeps its no-socket handling.
  m_services.SendToPeer(block, size);

  if (entry.logText != nullptr) {
    xlate::ReportIdLine(m_services, kStatusPane, entry.logText, entry.id);
  }
}

void CRouterMessageHandler::StartSession(const MessageCatalogEntry& entry, const std::uint8_t* message,
                                         std::uint32_t byteCount) {
  // The session start reads the 16-byte address field at offset 4; a short delivery must not
  // let it read past what arrived.
  std::uint8_t request[kStartSessionRequestSize];
  CopyDelivered(request, message, byteCount);
  m_services.StartSessionOnce(request);
  xlate::ReportIdLine(m_services, kStatusPane, entry.logText, entry.id);
}
