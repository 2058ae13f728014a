/*
 * Describes one frame as a single readable line for the simulator's output. DescribeFrame prints
 * the header's ID, name and length, then picks the details by message ID; a frame too short for
 * its detailed form falls through to a plain hex dump of the body. The Append helpers rely on the
 * size checks made there, while FieldText checks its own bounds. Text from a frame goes through
 * EscapeText, so it cannot break the line.
 */
#include "tools/tavelo_sim/frame_printer.h"

#include <algorithm>
#include <cstdio>

#include "tools/tavelo_sim/sim_frames.h"
#include "wire/address_messages.h"
#include "wire/byte_order.h"
#include "wire/message_header.h"
#include "wire/message_ids.h"
#include "wire/pbx_data_response.h"
#include "wire/signal_activity_record.h"
#include "wire/status_messages.h"

namespace tavelo_sim {
namespace {

constexpr std::size_t kShownTextBytes = 400;
constexpr std::size_t kShownBodyBytes = 24;

// A NUL-terminated text inside a field of `width` bytes at `offset`; empty when the frame
// is too short for it.
std::string_view FieldText(std::span<const std::uint8_t> frame, std::size_t offset,
                           std::size_t width) {
  if (offset >= frame.size()) return {};
  // Cut to what the frame holds, so the search for the NUL stays inside it. A field without a NUL
  // is taken at its full width.
  width = std::min(width, frame.size() - offset);
  const char* start = reinterpret_cast<const char*>(frame.data() + offset);
  const auto* end = std::find(start, start + width, '\0');
  return std::string_view(start, static_cast<std::size_t>(end - start));
}

std::string HexBytes(std::span<const std::uint8_t> bytes, std::size_t maxBytes) {
  std::string out;
  // Room for a blank, two digits and the NUL.
  char cell[4];
  for (std::size_t i = 0; i < bytes.size() && i < maxBytes; ++i) {
    std::snprintf(cell, sizeof cell, i == 0 ? "%02X" : " %02X", bytes[i]);
    out += cell;
  }
  if (bytes.size() > maxBytes) out += " ...";
  return out;
}

// Makes no size check of its own: the caller must pass at least kSignalActivityRecordSize bytes,
// or the fixed offsets would reach past the frame.
void AppendRecord(std::string& line, std::span<const std::uint8_t> frame) {
  const std::uint16_t count = LoadU16(frame.data() + kRecordCountOffset);
  // Unlike the path, this text runs to the end of the frame and does not stop at a NUL; such bytes
  // show as \x00.
  const std::string_view text(reinterpret_cast<const char*>(frame.data() + kRecordTextOffset),
                              frame.size() - kRecordTextOffset);
  line += " head=" + HexBytes(frame.subspan(4, 4), 4);
  line += " path=\"" +
          EscapeText(FieldText(frame, kRecordPathOffset, kRecordStationNameOffset - kRecordPathOffset),
                     kShownTextBytes) + "\"";
  line += " count=" + std::to_string(count);
  line += " text=\"" + EscapeText(text, kShownTextBytes) + "\"";
}

void AppendPbx(std::string& line, std::span<const std::uint8_t> frame) {
  line += " sdn=\"" + EscapeText(FieldText(frame, (kPbxPartOffset + kSdnOffset), kSdnFieldSize), 16) + "\"";
  // The count is a signed byte: 0xFF prints as keys=-1, and the loop then does not run.
  const auto count = static_cast<std::int8_t>(frame[kSoftKeyDataOffset]);
  line += " keys=" + std::to_string(count);
  for (int i = 0; i < count; ++i) {
    const std::size_t at = kSoftKeyDataOffset + 1 + kSoftKeyEntrySize * static_cast<std::size_t>(i);
    // The count comes from the frame and may promise more entries than it holds. Only the first
    // byte of each entry is printed, so two keys read as keys=2:5,9.
    if (at >= frame.size()) break;
    line += (i == 0 ? ":" : ",") + std::to_string(static_cast<std::int8_t>(frame[at]));
  }
}

}  // namespace

std::string EscapeText(std::string_view bytes, std::size_t maxBytes) {
  std::string out;
  const std::size_t shown = std::min(bytes.size(), maxBytes);
  for (std::size_t i = 0; i < shown; ++i) {
    // As a plain char, a byte from 0x80 up could be negative and would print with extra digits; as
    // unsigned, 0xE9 gives \xE9, which with its NUL fills the five-byte cell.
    const auto c = static_cast<unsigned char>(bytes[i]);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out += static_cast<char>(c);
        } else {
          char cell[5];
          std::snprintf(cell, sizeof cell, "\\x%02X", c);
          out += cell;
        }
    }
  }
  // The limit counts input bytes, not printed characters: 450 bytes with a limit of 400 end in
  // "...(+50 bytes)".
  if (bytes.size() > shown) out += "...(+" + std::to_string(bytes.size() - shown) + " bytes)";
  return out;
}

std::string DescribeFrame(std::span<const std::uint8_t> frame, std::uint64_t heartbeatCount) {
  if (frame.size() < kMessageHeaderSize) return "(short frame of " + std::to_string(frame.size()) + " bytes)";
  const std::uint16_t id = LoadU16(frame.data());
  char head[96];
  // len is the header's own field, not the size of the frame, so the two can differ in a cut
  // frame.
  std::snprintf(head, sizeof head, "%04X %s len=%u", id, SimMessageName(id),
                static_cast<unsigned>(LoadU16(frame.data() + 2)));
  std::string line = head;
  // No size check is needed in this branch, since FieldText gives an empty text for a short frame.
  if (id == C_MSG_ID_TAVELO_REQUEST_MESSAGE) {
    line += " station=\"" +
            EscapeText(FieldText(frame, kStationAddressOffset, kStationAddressFieldSize), 16) + "\"";
  } else if (id == C_MSG_ID_SESSION_TIME) {
    // The number is the caller's count and is not read from the frame.
    line += " heartbeat=" + std::to_string(heartbeatCount);
  } else if (id == C_MSG_ID_SIGNAL_ACTIVITY_RECORD && frame.size() >= kSignalActivityRecordSize) {
    AppendRecord(line, frame);
  } else if (id == C_MSG_ID_MAPS_TX_DATA && frame.size() >= kSignalActivityRecordSize) {
    line += " station=\"" +
            EscapeText(FieldText(frame, kRecordStationNameOffset, kRecordCountOffset - kRecordStationNameOffset),
                       32) + "\"";
    AppendRecord(line, frame);
  } else if (id == C_MSG_ID_PBX_DATA_RESPONSE && frame.size() >= kSoftKeyDataOffset + 1) {
    AppendPbx(line, frame);
  } else if (id == C_MSG_ID_TAVELO_RESPONSE_MESSAGE && frame.size() >= kTaveloResponseMessageSize) {
    line += " response=" + std::to_string(LoadU32(frame.data() + kStatusValueOffset));
  } else if (frame.size() > kMessageHeaderSize) {
    line += " body=" + HexBytes(frame.subspan(kMessageHeaderSize), kShownBodyBytes);
  }
  return line;
}

}  // namespace tavelo_sim
