// Small pieces that the bus tools share: time stamps, escaping, hex, and the end of a run on
// SIGINT / SIGTERM. Text functions are pure and safe from any thread; the signal functions
// are for main() alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Exit codes of the tools.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNoBus = 1;    // the bus could not be reached (or refused a call)
inline constexpr int kExitUsage = 2;    // bad arguments

// Local time with milliseconds: "2025-01-02 10:11:12.345".
std::string NowText();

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

// --server's value, else CORVALE_BUS_URL, else nats://127.0.0.1:4222.
std::string DefaultServerUrl();

// Blocks SIGINT, SIGTERM and SIGUSR1 in the calling thread and every thread it starts later,
// so they reach WaitForEnd alone. Call first thing in main, before any thread exists.
void BlockEndSignals();
// Waits for SIGINT, SIGTERM or RequestEnd.
void WaitForEnd();
// Ends WaitForEnd from any thread (a tool that has done its work).
void RequestEnd();
