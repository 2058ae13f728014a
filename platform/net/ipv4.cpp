#include "platform/net/ipv4.h"

#include <arpa/inet.h>

std::optional<Ipv4Address> ParseIpv4(const char* text) {
  in_addr parsed{};
  // inet_pton accepts exactly the dotted-quad form (no octal, no short forms).
  if (text == nullptr || inet_pton(AF_INET, text, &parsed) != 1) return std::nullopt;
  return ntohl(parsed.s_addr);
}

std::string FormatIpv4(Ipv4Address address) {
  in_addr raw{};
  raw.s_addr = htonl(address);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &raw, text, sizeof text);
  return text;
}
