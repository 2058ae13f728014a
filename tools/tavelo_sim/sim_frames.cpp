/*
 * Assembles the frames that the simulator sends. BuildFrame makes a zeroed block with its header
 * filled in, and the other builders call it first, then write their fields at fixed offsets. Bytes
 * that a builder does not write therefore go out as zero.
 */
#include "tools/tavelo_sim/sim_frames.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "wire/byte_order.h"
#include "wire/message_header.h"
#include "wire/message_ids.h"
#include "wire/pbx_data_response.h"
#include "wire/signal_activity_record.h"
#include "wire/status_messages.h"

namespace tavelo_sim {

Frame BuildFrame(std::uint16_t id, std::size_t size) {
  // The upper bound comes from the u16 length field, which would wrap beyond 65535.
  assert(size >= kMessageHeaderSize && size <= 0xFFFF);
  Frame frame(size, 0);
  StoreU16(frame.data(), id);
  StoreU16(frame.data() + 2, static_cast<std::uint16_t>(size));
  return frame;
}

Frame BuildResponseMessage(std::uint32_t response) {
  Frame frame = BuildFrame(C_MSG_ID_TAVELO_RESPONSE_MESSAGE, kTaveloResponseMessageSize);
  StoreU32(frame.data() + kStatusValueOffset, response);
  return frame;
}

Frame BuildTrainingInitiatedResponse() {
  Frame frame = BuildFrame(C_MSG_ID_TRAINING_INITIATED_RESPONSE, kTrainingInitiatedResponseSize);
  StoreU16(frame.data() + 4, 1);  // a body the router's members can tell from zeros
  return frame;
}

Frame BuildMapsText(std::string_view station, std::string_view text) {
  text = text.substr(0, kMaxRecordTextSize);
  // The name ends with a NUL before the count field.
  station = station.substr(0, kRecordCountOffset - kRecordStationNameOffset - 1);
  // The size passed here also becomes the length field: a text of 20 bytes gives 453 + 20 = 473,
  // with 20 in the count field.
  Frame frame = BuildFrame(C_MSG_ID_MAPS_TX_DATA, kSignalActivityRecordSize + text.size());
  std::memcpy(frame.data() + kRecordStationNameOffset, station.data(), station.size());
  StoreU16(frame.data() + kRecordCountOffset, static_cast<std::uint16_t>(text.size()));
  std::memcpy(frame.data() + kRecordTextOffset, text.data(), text.size());
  return frame;
}

Frame BuildPbxDataResponse(std::string_view sdn, const std::vector<std::int8_t>& softKeys) {
  Frame frame = BuildFrame(C_MSG_ID_PBX_DATA_RESPONSE, kPbxDataResponseSize);
  // An SDN of the full seven characters fills the field and has no NUL after it.
  sdn = sdn.substr(0, kSdnFieldSize);
  std::memcpy(frame.data() + (kPbxPartOffset + kSdnOffset), sdn.data(), sdn.size());
  const std::size_t count = std::min(softKeys.size(), kMaxSoftKeys);
  frame[kSoftKeyDataOffset] = static_cast<std::uint8_t>(count);
  for (std::size_t i = 0; i < count; ++i) {
    // One count byte comes first, then entries of kSoftKeyEntrySize bytes, of which only the first
    // is set. A negative key keeps its bit pattern: -1 is sent as 0xFF.
    frame[kSoftKeyDataOffset + 1 + kSoftKeyEntrySize * i] = static_cast<std::uint8_t>(softKeys[i]);
  }
  return frame;
}

}  // namespace tavelo_sim
