#include "xlate/eam_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files/text_file.h"
#include "wire/bounded_copy.h"
#include "wire/byte_order.h"
#include "wire/eam_file_message.h"
#include "wire/message_header.h"
#include "wire/message_ids.h"
#include "wire/reporter.h"
#include "wire/signal_activity_record.h"
#include "xlate/file_diagnostics.h"
#include "xlate/log_line.h"

namespace {

struct StationClass {
  const char* name;
  std::uint16_t messageId;
};

constexpr std::array kStations = std::to_array<StationClass>({
    {"MILB05", C_MSG_ID_EAM_FILE_MIL}, {"MILB07", C_MSG_ID_EAM_FILE_MIL}, {"MILB08", C_MSG_ID_EAM_FILE_MIL},
    {"MILB09", C_MSG_ID_EAM_FILE_MIL}, {"MILB11", C_MSG_ID_EAM_FILE_MIL}, {"MILB12", C_MSG_ID_EAM_FILE_MIL},
    {"MILR06", C_MSG_ID_EAM_FILE_MIL}, {"MILR07", C_MSG_ID_EAM_FILE_MIL}, {"MILR08", C_MSG_ID_EAM_FILE_MIL},
    {"MILR09", C_MSG_ID_EAM_FILE_MIL}, {"MILR12", C_MSG_ID_EAM_FILE_MIL}, {"MILR16", C_MSG_ID_EAM_FILE_MIL},
    {"MILR17", C_MSG_ID_EAM_FILE_MIL}, {"TSEC-1", C_MSG_ID_EAM_FILE_TSEC}, {"TSEC-2", C_MSG_ID_EAM_FILE_TSEC},
});

// The path and its NUL must end before the station name, which the router message keeps.
constexpr std::size_t kMaxEamPathBytes = kRecordStationNameOffset - kRecordPathOffset;

// The station name at offset 337, up to its terminator within the message's own bytes; a
// name that runs to the end of what arrived (or of the 451 bytes) names no station.
std::optional<std::string_view> StationName(std::span<const std::uint8_t> message) {
  const std::size_t end = std::min(message.size(), kRecordFixedBytes);
  if (end <= kRecordStationNameOffset) return std::nullopt;
  const char* field = reinterpret_cast<const char*>(message.data() + kRecordStationNameOffset);
  const std::size_t room = end - kRecordStationNameOffset;
  const void* terminator = std::memchr(field, '\0', room);
  if (terminator == nullptr) return std::nullopt;
  return std::string_view(field, static_cast<const char*>(terminator) - field);
}

// Writes the whole text and closes the file; false when the path cannot be mapped, the file
// cannot be opened, or any byte fails to reach it.
bool WriteWholeFile(const std::string& windowsPath, const std::string& root,
                    std::span<const std::uint8_t> text) {
  CTextFile file = CTextFile::OpenMapped(windowsPath, root, CTextFile::Mode::kWriteTruncate);
  if (!file.IsOpen()) {
    xlate::DiagnoseFileFailure("cannot open the EAM message file", windowsPath, root, file.Error());
    return false;
  }
  const bool written = file.Write(text.data(), text.size()) == text.size();
  const bool closed = file.Close();
  if (!(written && closed)) xlate::DiagnoseFileFailure("cannot write the EAM message file", windowsPath, root, file.Error());
  return written && closed;
}

}  // namespace

std::optional<std::uint16_t> EamMessageIdForStation(std::string_view stationName) {
  for (const StationClass& station : kStations) {
    if (stationName == station.name) return station.messageId;
  }
  return std::nullopt;
}

void WriteEamFile(IPeerSideServices& services, std::span<const std::uint8_t> message) {
  const std::optional<std::string_view> station = StationName(message);
  if (!station) return;
  const std::optional<std::uint16_t> messageId = EamMessageIdForStation(*station);
  if (!messageId) return;

  // Bytes of the fixed part that did not arrive read as zero.
  std::uint8_t routerMessage[kEamFileMessageSize];
  CopyDelivered(routerMessage, message.data(), message.size());
  std::uint8_t countBytes[2];
  CopyDelivered(countBytes, message.data(), message.size(), kRecordCountOffset);
  const std::size_t count = LoadU16(countBytes);
  if (count == 0) return;

  WriteMessageHeader(routerMessage, {*messageId, static_cast<std::uint16_t>(kEamFileMessageSize)});

  // Only the text that the message itself holds is written.
  const std::span<const std::uint8_t> heldText =
      message.size() > kRecordTextOffset ? message.subspan(kRecordTextOffset)
                                         : std::span<const std::uint8_t>();
  const std::size_t textBytes = std::min(count, heldText.size());
  if (textBytes < count) {
    xlate::ReportLine(services, kErrorPane, "EAM text cut to %d of %d characters",
                      static_cast<int>(textBytes), static_cast<int>(count));
  }

  char windowsPath[kMaxEamPathBytes];
  const std::string stationAddress = services.StationAddress();
  const int pathLength = std::snprintf(windowsPath, sizeof windowsPath, "\\\\%s\\Corvale\\Runtime\\eam_msg%d.txt",
                                       stationAddress.c_str(), static_cast<int>(services.EamFileNumber()));
  const bool pathFits = pathLength > 0 && static_cast<std::size_t>(pathLength) < sizeof windowsPath;

  // A file that was not written whole is not announced, for either class of station: the
  // router's members would read a missing or partial text.
  if (!pathFits || !WriteWholeFile(windowsPath, services.Root(), heldText.first(textBytes))) {
    xlate::ReportLine(services, kErrorPane, "Failed to write EAM message file %s", windowsPath);
    return;
  }

  // The path replaces the first bytes of Tavelo's path field; the bytes behind its NUL stay.
  std::memcpy(routerMessage + kRecordPathOffset, windowsPath, static_cast<std::size_t>(pathLength) + 1);
  services.SubmitToRouter(routerMessage, static_cast<std::int32_t>(kEamFileMessageSize));
}
