// This host's name and IPv4 host lookup. Safe from any thread (getaddrinfo is reentrant).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/net/ipv4.h"

// gethostname into buffer of size bytes, always NUL-terminated; false on failure,
// including a name that does not fit.
bool GetHostName(char* buffer, std::size_t size);

// getaddrinfo for AF_INET: the first IPv4 address of the result; nullopt when the name
// does not resolve.
std::optional<Ipv4Address> ResolveIpv4(const char* name);

// The same as dotted text; nullopt when the name does not resolve.
std::optional<std::string> ResolveIpv4Text(const char* name);
