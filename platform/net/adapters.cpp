/*
 * Gathers the host's IPv4 interfaces into one entry per name and hands them out through a query
 * that compares sizes first. GetAdaptersInfo calls its source anew on each query, so nothing is
 * cached and the size needed can change between two calls. On success it moves the list into the
 * caller's CAdapterInfoBuffer, whose capacity is only a number for that comparison, not reserved
 * memory.
 */
#include "platform/net/adapters.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "platform/net/ipv4.h"

AdapterListing ReadSystemAdapters() {
  AdapterListing listing;
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) {
    listing.error = ERROR_GEN_FAILURE;
    return listing;
  }
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(all, &::freeifaddrs);
  for (const ifaddrs* entry = all; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    sockaddr_in address;
    std::memcpy(&address, entry->ifa_addr, sizeof address);
    const std::string name = entry->ifa_name ? entry->ifa_name : "";
    // getifaddrs gives one entry per address, so an interface with two IPv4 addresses appears
    // twice; the search by name folds both into one adapter.
    auto adapter = std::find_if(listing.adapters.begin(), listing.adapters.end(),
                                [&](const NetworkAdapter& known) { return known.name == name; });
    if (adapter == listing.adapters.end()) {
      listing.adapters.push_back({name, {}});
      // push_back may reallocate the vector, which leaves the iterator from find_if stale, so it
      // is taken afresh.
      adapter = listing.adapters.end() - 1;
    }
    adapter->addresses.push_back(FormatIpv4(ntohl(address.sin_addr.s_addr)));
  }
  return listing;
}

AdapterSource SystemAdapterSource() { return &ReadSystemAdapters; }

std::unique_ptr<CAdapterInfoBuffer> CAdapterInfoBuffer::Allocate(std::uint32_t size) {
  return std::unique_ptr<CAdapterInfoBuffer>(new (std::nothrow) CAdapterInfoBuffer(size));
}

std::string CAdapterInfoBuffer::FirstAddress() const {
  if (m_adapters.empty()) return {};
  const auto& addresses = m_adapters.front().addresses;
  return addresses.empty() ? std::string("0.0.0.0") : addresses.front();
}

std::uint32_t GetAdaptersInfo(const AdapterSource& source, CAdapterInfoBuffer* buffer, std::uint32_t* size) {
  if (size == nullptr || !source) return ERROR_INVALID_PARAMETER;
  AdapterListing listing = source();
  if (listing.error != ERROR_SUCCESS) return listing.error;
  if (listing.adapters.empty()) return ERROR_NO_DATA;

  constexpr std::size_t kMostAdapters = std::numeric_limits<std::uint32_t>::max() / kAdapterEntrySize;
  if (listing.adapters.size() > kMostAdapters) return ERROR_INVALID_DATA;
  // Two adapters need 2 * 648 = 1296 bytes, so an offer of 648 is refused with 1296 in *size. The
  // check above keeps the product within 32 bits.
  const auto needed = static_cast<std::uint32_t>(listing.adapters.size() * kAdapterEntrySize);
  // The buffer's real capacity bounds what the caller claims, as the memory it offers would.
  const std::uint32_t offered = buffer ? std::min(*size, buffer->m_capacity) : 0;
  if (offered < needed) {
    *size = needed;
    return ERROR_BUFFER_OVERFLOW;
  }
  buffer->m_adapters = std::move(listing.adapters);
  return ERROR_SUCCESS;
}
