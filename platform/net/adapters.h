// The list of this host's IPv4 network adapters, and the buffer-size protocol by which the
// session start queries it: the caller offers a buffer and its size; a buffer too small
// for the list gives ERROR_BUFFER_OVERFLOW with the size needed, and the caller queries
// again with a buffer of that size.
//
// The list comes from an AdapterSource, so that tests can give one adapter, several, none
// or an error code. All functions are safe from any thread; a buffer belongs to its caller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The system error codes of the query.
inline constexpr std::uint32_t ERROR_SUCCESS = 0;
inline constexpr std::uint32_t ERROR_INVALID_DATA = 13;
inline constexpr std::uint32_t ERROR_GEN_FAILURE = 31;  // the system list could not be read
inline constexpr std::uint32_t ERROR_NOT_SUPPORTED = 50;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t ERROR_BUFFER_OVERFLOW = 111;
inline constexpr std::uint32_t ERROR_NO_DATA = 232;

// Room for one adapter entry in the query buffer. The session start's first query offers
// exactly this, so a host with one adapter needs one query and a host with several two.
inline constexpr std::uint32_t kAdapterEntrySize = 648;

struct NetworkAdapter {
  std::string name;                    // the interface name ("eth0")
  std::vector<std::string> addresses;  // its IPv4 addresses as dotted text, in the system's order
};

// What a source gives: an error code (ERROR_SUCCESS when the list is valid) and the list.
struct AdapterListing {
  std::uint32_t error = ERROR_SUCCESS;
  std::vector<NetworkAdapter> adapters;
};

using AdapterSource = std::function<AdapterListing()>;

// From getifaddrs: IPv4 addresses of interfaces that are up, grouped by interface in the
// order the system lists them; loopback interfaces are left out, as the station's list
// holds only network adapters. An unreadable system list gives ERROR_GEN_FAILURE.
AdapterListing ReadSystemAdapters();
AdapterSource SystemAdapterSource();

// The caller's query buffer: a byte capacity and, after a successful query, the adapters.
class CAdapterInfoBuffer {
 public:
  // nullptr when the memory cannot be had.
  static std::unique_ptr<CAdapterInfoBuffer> Allocate(std::uint32_t size);

  std::uint32_t Capacity() const { return m_capacity; }
  const std::vector<NetworkAdapter>& Adapters() const { return m_adapters; }

  // The first address of the first adapter; "0.0.0.0" for an adapter without an IPv4
  // address, as the system's list shows one; empty when the buffer holds no list.
  std::string FirstAddress() const;

 private:
  explicit CAdapterInfoBuffer(std::uint32_t capacity) : m_capacity(capacity) {}
  friend std::uint32_t GetAdaptersInfo(const AdapterSource&, CAdapterInfoBuffer*, std::uint32_t*);

  std::uint32_t m_capacity;
  std::vector<NetworkAdapter> m_adapters;
};

// The query: ERROR_SUCCESS with the list in buffer when kAdapterEntrySize per adapter
// fits in *size (and in the buffer's capacity); ERROR_BUFFER_OVERFLOW with the size needed
// in *size when it does not (a null buffer included); ERROR_NO_DATA for an empty list;
// ERROR_INVALID_PARAMETER for a null size; the source's own error code otherwise.
std::uint32_t GetAdaptersInfo(const AdapterSource& source, CAdapterInfoBuffer* buffer, std::uint32_t* size);
