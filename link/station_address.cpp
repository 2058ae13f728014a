/*
 * Settles which IPv4 address the station goes by and keeps it behind a lock, so that one thread
 * may replace it while another reads it. VerifyStationAddress takes the address out of the
 * master's fixed-size field and compares it with the caller's local lookup, then, only if that
 * differs, with the address from the adapter query. Either match is stored in the CStationAddress;
 * a mismatch or a failed query leaves the fallback there. LoopbackStationAddressNote stands apart:
 * it changes no state and builds its text from its arguments alone.
 */
#include "link/station_address.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/net/host.h"
#include "platform/net/winsock.h"
#include "wire/address_messages.h"
#include "wire/message_header.h"
#include "wire/reporter.h"

namespace {

constexpr std::size_t kHostNameBufferSize = 80;

// The text reported for each failed adapter query.
const char* AdapterQueryErrorText(std::uint32_t code) {
  switch (code) {
    case ERROR_INVALID_DATA: return "GetAdaptersinfo: ERROR_INVALID_DATA";
    case ERROR_NOT_SUPPORTED: return "GetAdaptersinfo: ERROR_NOT_SUPPORTED";
    case ERROR_INVALID_PARAMETER: return "GetAdaptersinfo: ERROR_INVALID_PARAMETER";
    case ERROR_NO_DATA: return "GetAdaptersinfo: ERROR_NO_DATA";
    default: return "Unknown GetAdaptersinfo: ERROR";
  }
}

// The first query offers room for one adapter; a longer list asks for a second query with
// the size it needs. The result holds the list, or null after a reported failure.
std::unique_ptr<CAdapterInfoBuffer> QueryAdapters(const AdapterSource& adapters, IReporter& reporter) {
  std::uint32_t size = kAdapterEntrySize;
  auto buffer = CAdapterInfoBuffer::Allocate(size);
  if (!buffer) {
    reporter.Report("Error allocating memory needed to call GetAdaptersinfo", kErrorPane);
    return nullptr;
  }
  // size goes in as the room offered and, on ERROR_BUFFER_OVERFLOW, comes back as the room needed,
  // which the second allocation relies on.
  const std::uint32_t result = GetAdaptersInfo(adapters, buffer.get(), &size);
  if (result == ERROR_SUCCESS) return buffer;
  if (result != ERROR_BUFFER_OVERFLOW) {
    reporter.Report(AdapterQueryErrorText(result), kErrorPane);
    return nullptr;
  }
  buffer = CAdapterInfoBuffer::Allocate(size);
  // There is no third try: a failed allocation and any error of the second query end in the same
  // report.
  if (!buffer || GetAdaptersInfo(adapters, buffer.get(), &size) != ERROR_SUCCESS) {
    reporter.Report("GetAdaptersinfo: ERROR_BUFFER_OVERFLOW", kErrorPane);
    return nullptr;
  }
  return buffer;
}

}  // namespace

std::string CStationAddress::Get() const {
  std::lock_guard lock(m_stationAddressLock);
  return m_stationAddress;
}

void CStationAddress::Set(std::string_view address) {
  const std::size_t end = std::min({address.find('\0'), address.size(), sizeof m_stationAddress - 1});
  std::lock_guard lock(m_stationAddressLock);
  std::memset(m_stationAddress, 0, sizeof m_stationAddress);
  std::memcpy(m_stationAddress, address.data(), end);
}

std::string GetLocalAddress() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  char name[kHostNameBufferSize] = {};
  if (!GetHostName(name, sizeof name)) return {};
  return ResolveIpv4Text(name).value_or(std::string());
}

std::string MasterAddressText(const char* masterAddress16) {
  if (masterAddress16 == nullptr) return {};
  const void* end = std::memchr(masterAddress16, '\0', kStationAddressFieldSize);
  // A field filled without a NUL gives up its last byte, so the result is always shorter than the
  // field.
  const std::size_t length =
      end ? static_cast<std::size_t>(static_cast<const char*>(end) - masterAddress16) : kStationAddressFieldSize - 1;
  return std::string(masterAddress16, length);
}

bool VerifyStationAddress(const char* masterAddress16, CStationAddress& station, IReporter& reporter,
                          const AdapterSource& adapters, const std::function<std::string()>& localAddress) {
  const std::string master = MasterAddressText(masterAddress16);
  char text[kReportTextSize] = {};

  if (master == (localAddress ? localAddress() : std::string())) {
    station.Set(master);
    std::snprintf(text, sizeof text, "Verified Master IP Address: %s ", master.c_str());
    reporter.Report(text, kErrorPane);
    return true;
  }

  // Set before the query, so that each failing return below leaves the fallback and not an address
  // from an earlier call.
  station.Set(kFallbackStationAddress);
  const auto buffer = QueryAdapters(adapters, reporter);
  if (!buffer) return false;

  const std::string adapterAddress = buffer->FirstAddress();
  std::snprintf(text, sizeof text, "Verifying Master IP Address: %s and Tavelo Proxy IP Addr: %s", master.c_str(),
                adapterAddress.c_str());
  reporter.Report(text, kStatusPane);
  if (master != adapterAddress) {
    reporter.Report("NO MATCH FOR THE IP ADDRESS", kErrorPane);
    return false;
  }
  station.Set(adapterAddress);
  return true;
}

std::optional<std::string> LoopbackStationAddressNote(const std::string& ownAddress, const AdapterListing& listing,
                                                      const std::string& hostName) {
  if (ownAddress.rfind("127.", 0) != 0 || listing.error != ERROR_SUCCESS) return std::nullopt;
  for (const NetworkAdapter& adapter : listing.adapters) {
    for (const std::string& address : adapter.addresses) {
      // The first address that is neither empty nor loopback is the one named; if no adapter has
      // one, there is no note.
      if (address.empty() || address.rfind("127.", 0) == 0) continue;
      return "this host's name " + hostName + " resolves to the loopback address " + ownAddress +
             ", so the station goes by it (the EAM file in the share \\\\" + ownAddress +
             "\\Corvale, and Tavelo is told " + ownAddress + ") although " + adapter.name + " has " + address +
             ": map the name to the station's address in /etc/hosts (getent hosts \"$(hostname)\" shows what it "
             "resolves to)";
    }
  }
  return std::nullopt;
}
