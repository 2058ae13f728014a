// IPv4 addresses and endpoints as plain values, and their dotted text form. Pure
// functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Host byte order: 127.0.0.1 is 0x7F000001.
using Ipv4Address = std::uint32_t;

inline constexpr Ipv4Address kIpv4Loopback = 0x7F000001;
// 255.255.255.255: what a failed host lookup leaves in the peer address; no connect
// attempt can reach it.
inline constexpr Ipv4Address kIpv4None = 0xFFFFFFFF;

struct Ipv4Endpoint {
  Ipv4Address address = 0;
  std::uint16_t port = 0;

  friend bool operator==(const Ipv4Endpoint&, const Ipv4Endpoint&) = default;
};

// Strict dotted-quad: four decimal parts 0-255, nothing else. nullopt otherwise.
std::optional<Ipv4Address> ParseIpv4(const char* text);

// "a.b.c.d", at most 15 characters.
std::string FormatIpv4(Ipv4Address address);
