// Start and stop of the sockets layer. On Linux there is nothing to start: both calls
// succeed, so the startup and shutdown sequences read as the system's design gives them.
// Safe from any thread.
#pragma once

#include <cstdint>

struct WSADATA {
  std::uint16_t wVersion = 0;
  std::uint16_t wHighVersion = 0;
};

constexpr std::uint16_t MAKEWORD(std::uint8_t low, std::uint8_t high) {
  return static_cast<std::uint16_t>(low | (high << 8));
}

// 0 (success); fills data, when given, with the version asked for.
int WSAStartup(std::uint16_t version = MAKEWORD(2, 2), WSADATA* data = nullptr);
// 0 (success).
int WSACleanup();
