/*
 * Reads this host's name and turns names into IPv4 addresses, with system failures reduced to
 * false or nullopt. ResolveIpv4 does the lookup and yields host byte order; ResolveIpv4Text only
 * formats its result.
 */
#include "platform/net/host.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

bool GetHostName(char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return false;
  if (::gethostname(buffer, size) != 0) {
    buffer[0] = '\0';
    return false;
  }
  // gethostname may truncate without a terminator; a cut name would be looked up wrongly.
  if (std::memchr(buffer, '\0', size) == nullptr) {
    buffer[0] = '\0';
    return false;
  }
  return true;
}

std::optional<Ipv4Address> ResolveIpv4(const char* name) {
  if (name == nullptr) return std::nullopt;
  addrinfo hints;
  // getaddrinfo requires the hint fields that are not set here to be zero or null.
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  // Naming one socket type keeps an address from coming back once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addrlen < sizeof(sockaddr_in)) continue;
    sockaddr_in address;
    std::memcpy(&address, entry->ai_addr, sizeof address);
    // The value is copied out before owner frees the list on return.
    return ntohl(address.sin_addr.s_addr);
  }
  return std::nullopt;
}

std::optional<std::string> ResolveIpv4Text(const char* name) {
  const auto address = ResolveIpv4(name);
  if (!address) return std::nullopt;
  return FormatIpv4(*address);
}
