#include "xlate/peer_message_handler.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "xlate/byte_order.h"
#include "xlate/eam_file.h"
#include "xlate/log_line.h"
#include "xlate/signal_activity_record.h"
#include "xlate/soft_keys.h"

namespace {

constexpr std::size_t kResponseValueOffset = 4;

void CopyDelivered(std::uint8_t* record, std::size_t recordSize, const std::uint8_t* message,
                   std::size_t byteCount) {
  const std::size_t delivered = std::min(byteCount, recordSize);
  if (delivered > 0) std::memcpy(record, message, delivered);
}

}  // namespace

void CPeerMessageHandler::OnPeerMessage(std::uint16_t id, const std::uint8_t* message,
                                        std::size_t byteCount) {
  if (message == nullptr) byteCount = 0;

  const MessageCatalogEntry* entry = FindMessage(MessageSide::kFromTavelo, id);
  if (entry == nullptr) {
    xlate::ReportLine(m_services, xlate::kErrorPane, "Unrecognizable Tavelo Message received: %X", id);
    return;
  }

  switch (entry->handling) {
    case MessageHandling::kForward:
      Forward(*entry, message, byteCount);
      break;
    case MessageHandling::kForwardSoftKeys:
      Forward(*entry, message, byteCount);
      ParseSoftKeysOf(message, byteCount, id);
      break;
    case MessageHandling::kTaveloResponse:
      AnswerTaveloResponse(*entry, message, byteCount);
      break;
    case MessageHandling::kMapsData:
      HandleMapsData(*entry, message, byteCount);
      break;
    case MessageHandling::kPeerLogOnly:
      xlate::ReportIdLine(m_services, xlate::kStatusPane, entry->logText, id);
      break;
    default:
      // FindMessage returns Tavelo-side rows only.
      break;
  }
}

void CPeerMessageHandler::Forward(const MessageCatalogEntry& entry, const std::uint8_t* message,
                                  std::size_t byteCount) {
  // Only the copied bytes are ever read or sent, so the record needs no clearing; it lives
  // on the listener thread's stack, not the heap, as messages arrive at a high rate.
  std::uint8_t record[kMaxForwardLayoutSize];
  const std::size_t copied = std::min<std::size_t>(byteCount, entry.layoutSize);
  CopyDelivered(record, entry.layoutSize, message, byteCount);

  // The router delivers a message by its size, so the header must say what is sent: the
  // stated length, cut to the layout and to what arrived. Below a header nothing is framed.
  if (copied >= kMessageHeaderSize) {
    const std::uint16_t length = xlate::LoadU16(record + 2);
    const std::size_t size = std::min<std::size_t>(length, copied);
    if (size >= kMessageHeaderSize) {
      if (size != length) xlate::StoreU16(record + 2, static_cast<std::uint16_t>(size));
      m_services.SubmitToRouter(record, static_cast<std::int32_t>(size));
    }
  }

  xlate::ReportIdLine(m_services, xlate::kStatusPane, entry.logText, entry.id);
}

void CPeerMessageHandler::ParseSoftKeysOf(const std::uint8_t* message, std::size_t byteCount,
                                          std::uint16_t id) {
  PbxPart pbxPart{};
  if (byteCount > kPbxPartOffset) {
    std::memcpy(pbxPart.data(), message + kPbxPartOffset,
                std::min(byteCount - kPbxPartOffset, kPbxPartSize));
  }
  const std::span<const std::uint8_t> data =
      byteCount > kSoftKeyDataOffset
          ? std::span<const std::uint8_t>(message + kSoftKeyDataOffset, byteCount - kSoftKeyDataOffset)
          : std::span<const std::uint8_t>();
  ParseSoftKeys(data, pbxPart, id, m_services);
}

void CPeerMessageHandler::AnswerTaveloResponse(const MessageCatalogEntry& entry,
                                               const std::uint8_t* message, std::size_t byteCount) {
  std::uint8_t response[kStatusMessageSize] = {};
  CopyDelivered(response, sizeof response, message, byteCount);
  const bool responded = xlate::LoadU32(response + kResponseValueOffset) != 0;

  std::uint8_t status[kStatusMessageSize] = {};
  xlate::StoreU16(status, kStatusMessageId);
  xlate::StoreU16(status + 2, static_cast<std::uint16_t>(kStatusMessageSize));
  xlate::StoreU32(status + 4, responded ? 1u : 0u);

  if (m_services.HasRouter()) {
    const HRESULT hr = m_services.SubmitToRouter(status, static_cast<std::int32_t>(kStatusMessageSize));
    if (FAILED(hr)) m_services.Report("Send Status Message to Local IOS failed!", xlate::kErrorPane);
  }
  // Every response enables it; the heartbeat itself starts only once.
  m_services.EnableSessionTime();
  xlate::ReportIdLine(m_services, xlate::kStatusPane, entry.logText, entry.id);
}

void CPeerMessageHandler::HandleMapsData(const MessageCatalogEntry& entry, const std::uint8_t* message,
                                         std::size_t byteCount) {
  std::uint8_t countBytes[2] = {};
  if (byteCount > kRecordCountOffset) {
    std::memcpy(countBytes, message + kRecordCountOffset,
                std::min<std::size_t>(2, byteCount - kRecordCountOffset));
  }
  xlate::ReportIdLine(m_services, xlate::kStatusPane, entry.logText, entry.id);
  xlate::ReportLine(m_services, xlate::kStatusPane, "  Number of Characters to write: %d ",
                    static_cast<int>(xlate::LoadU16(countBytes)));
  WriteEamFile(m_services, std::span<const std::uint8_t>(message, byteCount));
}
