// Text pieces that the tools share: time stamps, escaping, hex. Pure functions, safe from any
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Control bytes (below 0x20, and 0x7F) as \xNN, so that one message stays one output line and
// a member cannot forge lines. Other bytes (UTF-8 among them) pass unchanged.
std::string EscapeControlBytes(std::string_view text);

// A JSON string literal with its quotes.
std::string JsonString(std::string_view text);

// Pairs of hex digits, blanks allowed between (not inside) pairs: "23 61 0800". nullopt for
// any other character or an odd digit count.
std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text);

// Upper-case hex digit pairs with no separator.
std::string HexText(const std::uint8_t* bytes, std::size_t count);

// A 16-bit message ID written as hex, with or without 0x: "0x6123", "6123".
std::optional<std::uint16_t> ParseMessageId(std::string_view text);

// "2026-12-24T06:40:01.605+00:00" (RFC 3339): the local time `local` (its tm_gmtoff gives
// the offset) with `millis` milliseconds.
std::string Rfc3339Text(const std::tm& local, int millis);
// The same for a moment of the system clock, in the local zone.
std::string Rfc3339Text(std::chrono::system_clock::time_point moment);

// The monotonic clock in nanoseconds: spacing that a change of the wall clock does not bend.
std::int64_t MonotonicNs();
