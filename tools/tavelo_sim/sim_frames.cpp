#include "tools/tavelo_sim/sim_frames.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "tools/tavelo_sim/wire_bytes.h"

namespace tavelo_sim {

Frame BuildFrame(std::uint16_t id, std::size_t size) {
  assert(size >= kHeaderSize && size <= 0xFFFF);
  Frame frame(size, 0);
  StoreU16(frame.data(), id);
  StoreU16(frame.data() + 2, static_cast<std::uint16_t>(size));
  return frame;
}

Frame BuildResponseMessage(std::uint32_t response) {
  Frame frame = BuildFrame(kResponseMessageId, kResponseMessageSize);
  StoreU32(frame.data() + 4, response);
  return frame;
}

Frame BuildTrainingInitiatedResponse() {
  Frame frame = BuildFrame(kTrainingInitiatedResponseId, kTrainingInitiatedResponseSize);
  StoreU16(frame.data() + 4, 1);  // a body the router's members can tell from zeros
  return frame;
}

Frame BuildMapsText(std::string_view station, std::string_view text) {
  text = text.substr(0, kMaxMapsTextSize);
  // The name ends with a NUL before the count field.
  station = station.substr(0, kRecordCountOffset - kRecordStationOffset - 1);
  Frame frame = BuildFrame(kMapsTxDataId, kRecordFixedSize + text.size());
  std::memcpy(frame.data() + kRecordStationOffset, station.data(), station.size());
  StoreU16(frame.data() + kRecordCountOffset, static_cast<std::uint16_t>(text.size()));
  std::memcpy(frame.data() + kRecordTextOffset, text.data(), text.size());
  return frame;
}

Frame BuildPbxDataResponse(std::string_view sdn, const std::vector<std::int8_t>& softKeys) {
  Frame frame = BuildFrame(kPbxDataResponseId, kPbxDataResponseSize);
  sdn = sdn.substr(0, kPbxSdnWidth);
  std::memcpy(frame.data() + kPbxSdnOffset, sdn.data(), sdn.size());
  const std::size_t count = std::min(softKeys.size(), kMaxSoftKeys);
  frame[kPbxSoftKeysOffset] = static_cast<std::uint8_t>(count);
  for (std::size_t i = 0; i < count; ++i) {
    frame[kPbxSoftKeysOffset + 1 + kSoftKeyEntrySize * i] = static_cast<std::uint8_t>(softKeys[i]);
  }
  return frame;
}

}  // namespace tavelo_sim
