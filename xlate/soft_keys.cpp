#include "xlate/soft_keys.h"

#include <cstring>

#include "wire/message_ids.h"
#include "wire/pbx_data_response.h"
#include "wire/reporter.h"
#include "xlate/log_line.h"

void ParseSoftKeys(std::span<const std::uint8_t> data, const PbxPart& pbxPart, std::uint32_t id,
                   IReporter& reporter) {
  reporter.Report("RECEIVED CSU-M SOFT KEYS - ATTEMPTING TO PARSE", kStatusPane);

  // Only the first six characters of the 7-byte SDN field are shown, terminated or not.
  char sdn[kSdnShownCharacters + 1] = {};
  const char* sdnField = reinterpret_cast<const char*>(pbxPart.data() + kSdnOffset);
  std::memcpy(sdn, sdnField, strnlen(sdnField, kSdnShownCharacters));
  xlate::ReportLine(reporter, kStatusPane, "SOFT KEYS IS FOR SDN - %s", sdn);

  if (id != C_MSG_ID_PBX_DATA_RESPONSE && id != C_MSG_ID_PBX_DATA_UPDATE) return;

  const int number = data.empty() ? 0 : static_cast<std::int8_t>(data[0]);
  xlate::ReportLine(reporter, kStatusPane, "NUMBER OF SOFTKEYS - %d", number);

  for (int i = 0; i < number; ++i) {
    const std::size_t entryOffset = 1 + kSoftKeyEntrySize * static_cast<std::size_t>(i);
    if (entryOffset + kSoftKeyEntrySize > data.size()) break;
    const int softKeyNumber = static_cast<std::int8_t>(data[entryOffset]);
    xlate::ReportLine(reporter, kStatusPane, "Softkey Number - %d", softKeyNumber);
  }

  // Where the gathered soft-key message would be sent; no member takes it, so none is built.
  reporter.Report("Send Message", kStatusPane);
}
