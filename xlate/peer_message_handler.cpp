/*
 * Takes one message received from Tavelo, looks its ID up in the catalog and lets the entry's
 * handling choose the action. Forwarding copies the bytes into a local record and corrects the
 * length before the router sees them, while the soft-key, response and MAPS paths read the
 * received bytes directly. Results leave through m_services, as router submissions, report lines
 * or the session-time switch.
 */
#include "xlate/peer_message_handler.h"

#include <algorithm>
#include <span>

#include "wire/bounded_copy.h"
#include "wire/byte_order.h"
#include "wire/message_header.h"
#include "wire/message_ids.h"
#include "wire/pbx_data_response.h"
#include "wire/reporter.h"
#include "wire/signal_activity_record.h"
#include "wire/status_messages.h"
#include "xlate/eam_file.h"
#include "xlate/log_line.h"
#include "xlate/soft_keys.h"

void CPeerMessageHandler::OnPeerMessage(std::uint16_t id, const std::uint8_t* message,
                                        std::size_t byteCount) {
  // A null message becomes an empty delivery, so the length checks below also cover the pointer.
  if (message == nullptr) byteCount = 0;

  const MessageCatalogEntry* entry = FindMessage(MessageSide::kFromTavelo, id);
  if (entry == nullptr) {
    xlate::ReportLine(m_services, kErrorPane, "Unrecognizable Tavelo Message received: %X", id);
    return;
  }

  switch (entry->handling) {
    case MessageHandling::kForward:
      Forward(*entry, message, byteCount);
      break;
    case MessageHandling::kForwardSoftKeys:
      // Parsing reads the received message, not Forward's copy, so a length corrected there does
      // not affect it.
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
      xlate::ReportIdLine(m_services, kStatusPane, entry->logText, id);
      break;
    default:
      // FindMessage returns Tavelo-side rows only.
      break;
  }
}

void CPeerMessageHandler::Forward(const MessageCatalogEntry& entry, const std::uint8_t* message,
                                  std::size_t byteCount) {
  // Only the layout's own bytes are touched, not the whole record: it lives on the listener
  // thread's stack, not the heap, as messages arrive at a high rate.
  std::uint8_t record[kMaxForwardLayoutSize];
  // The span limits the copy to this entry's layout; the rest of record stays uninitialised, which
  // is why the header is read only once copied covers it.
  const std::size_t copied = CopyDelivered(std::span(record, entry.layoutSize), message, byteCount);

  // The router delivers a message by its size, so the header must say what is sent: the
  // stated length, cut to the layout and to what arrived. Below a header nothing is framed.
  if (copied >= kMessageHeaderSize) {
    const std::uint16_t length = ReadMessageHeader(record).length;
    // With a 60-byte layout, 80 bytes received and a stated length of 72, copied is 60, so 60 is
    // sent and written into the header. A stated length of 40 sends 40 and leaves the header
    // alone; one of 0 to 3 submits nothing, yet the log line still appears.
    const std::size_t size = std::min<std::size_t>(length, copied);
    if (size >= kMessageHeaderSize) {
      if (size != length) StoreU16(record + kMessageLengthOffset, static_cast<std::uint16_t>(size));
      m_services.SubmitToRouter(record, static_cast<std::int32_t>(size));
    }
  }

  xlate::ReportIdLine(m_services, kStatusPane, entry.logText, entry.id);
}

void CPeerMessageHandler::ParseSoftKeysOf(const std::uint8_t* message, std::size_t byteCount,
                                          std::uint16_t id) {
  PbxPart pbxPart;
  CopyDelivered(pbxPart, message, byteCount, kPbxPartOffset);
  // The comparison comes first because the unsigned subtraction would wrap on a short message. The
  // data starts at offset 14, so 20 bytes received leave 6 to parse, and 14 or fewer leave an
  // empty span.
  const std::span<const std::uint8_t> data =
      byteCount > kSoftKeyDataOffset
          ? std::span<const std::uint8_t>(message + kSoftKeyDataOffset, byteCount - kSoftKeyDataOffset)
          : std::span<const std::uint8_t>();
  ParseSoftKeys(data, pbxPart, id, m_services);
}

void CPeerMessageHandler::AnswerTaveloResponse(const MessageCatalogEntry& entry,
                                               const std::uint8_t* message, std::size_t byteCount) {
  std::uint8_t response[kTaveloResponseMessageSize];
  CopyDelivered(response, message, byteCount);
  // Any nonzero value counts as a response and reaches the router as exactly 1.
  const bool responded = LoadU32(response + kStatusValueOffset) != 0;

  std::uint8_t status[kStatusMessageSize] = {};
  WriteMessageHeader(status, {C_MSG_ID_STATUS_MESSAGE, static_cast<std::uint16_t>(kStatusMessageSize)});
  StoreU32(status + kStatusValueOffset, responded ? 1u : 0u);

  // SubmitToRouter returns E_FAIL with no router, so without this test each response would then
  // report a failed send.
  if (m_services.HasRouter()) {
    const HRESULT hr = m_services.SubmitToRouter(status, static_cast<std::int32_t>(kStatusMessageSize));
    if (FAILED(hr)) m_services.Report("Send Status Message to Local IOS failed!", kErrorPane);
  }
  // Every response enables it; the heartbeat itself starts only once.
  m_services.EnableSessionTime();
  xlate::ReportIdLine(m_services, kStatusPane, entry.logText, entry.id);
}

void CPeerMessageHandler::HandleMapsData(const MessageCatalogEntry& entry, const std::uint8_t* message,
                                         std::size_t byteCount) {
  std::uint8_t countBytes[2];
  // The count is only logged here; WriteEamFile gets the whole message, header included, with its
  // real received size.
  CopyDelivered(countBytes, message, byteCount, kRecordCountOffset);
  xlate::ReportIdLine(m_services, kStatusPane, entry.logText, entry.id);
  xlate::ReportLine(m_services, kStatusPane, "  Number of Characters to write: %d ",
                    static_cast<int>(LoadU16(countBytes)));
  WriteEamFile(m_services, std::span<const std::uint8_t>(message, byteCount));
}
