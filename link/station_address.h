// The station address: which IPv4 address this station goes by, as dotted text of at most
// 15 characters. The session start sets it (VerifyStationAddress, on the window thread);
// the request message and the EAM file path read it (the window thread and the listener
// thread), so every read and write is made under m_stationAddressLock.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/adapters.h"
#include "wire/reporter.h"

inline constexpr const char* kFallbackStationAddress = "127.0.0.1";

class CStationAddress {
 public:
  // Safe from any thread.
  std::string Get() const;
  // Keeps the text up to its first NUL, cut to 15 characters. Safe from any thread.
  void Set(std::string_view address);

 private:
  mutable std::mutex m_stationAddressLock;
  char m_stationAddress[16] = {};
};

// This host's first IPv4 address as dotted text: the host name looked up for AF_INET;
// empty when the name cannot be had or does not resolve. Reports nothing.
std::string GetLocalAddress();

// What to tell the operator when the host's own address (ownAddress, from its name) is a
// loopback one while an adapter of listing has a network address: a stock Debian host maps
// its name to 127.0.1.1 in /etc/hosts, so the station would go by a loopback address (its
// EAM file in that address's share, and Tavelo told it). nullopt when there is nothing to
// tell. Pure.
std::optional<std::string> LoopbackStationAddressNote(const std::string& ownAddress, const AdapterListing& listing,
                                                      const std::string& hostName);

// The master address field as text: up to its first NUL, and cut to 15 characters when the
// 16 bytes hold no NUL, so that nothing past the field is read and the text always fits
// the station address.
std::string MasterAddressText(const char* masterAddress16);

// Decides whether the master address (a 16-byte field, maybe unterminated) is this
// station's: first against localAddress() (the host's address), then against the first
// address of the first adapter that adapters lists. Leaves the outcome in station: the
// master address on a match, "127.0.0.1" otherwise. Reports every step through reporter.
// Runs on the window thread.
bool VerifyStationAddress(const char* masterAddress16, CStationAddress& station, IReporter& reporter,
                          const AdapterSource& adapters, const std::function<std::string()>& localAddress);

// The same over the address field of a received message block.
inline bool VerifyStationAddress(const std::uint8_t* masterAddress16, CStationAddress& station, IReporter& reporter,
                                 const AdapterSource& adapters, const std::function<std::string()>& localAddress) {
  return VerifyStationAddress(reinterpret_cast<const char*>(masterAddress16), station, reporter, adapters,
                              localAddress);
}
