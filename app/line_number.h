// "<number>. ", the start of every pane line and of its standard-output copy, formatted
// without printf: the relay writes two of them for nearly every message it passes on.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kLineNumberTextSize = 16;  // "-2147483648. " and room to spare

// Returns the length written into text (no NUL).
inline std::size_t FormatLineNumber(std::int32_t number, char (&text)[kLineNumberTextSize]) {
  const auto result = std::to_chars(text, text + sizeof text - 2, number);
  char* end = result.ptr;
  *end++ = '.';
  *end++ = ' ';
  return static_cast<std::size_t>(end - text);
}

// The number after number; it wraps as a 32-bit counter does rather than overflowing into
// undefined behaviour (at a line a millisecond that is weeks away).
inline std::int32_t NextNumber(std::int32_t number) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(number) + 1u);
}
