// What router-tap prints for one router message, and which messages --id lets through. Pure
// functions: safe from any thread.
//
// Text:  <time> id=6123 name=C_MSG_ID_... sender=42 call=submit length=8 hex=2361080001000000
// JSON:  {"time":"<time>","id":"6123","name":"C_MSG_ID_...","sender":42,"call":"submit","length":8,"hex":"..."}
// A subject under corvale.router. that is no message ID is shown too, flagged:
//        <time> id=? subject=corvale.router.abcd (not a message ID) sender=9 call=- length=1 hex=01
//        {"time":"<time>","id":null,"subject":"corvale.router.abcd","name":null,...}
// Hex longer than maxBytes bytes is cut there: "hex=0382...(+3950 bytes)" in text, and in
// JSON "hex" holds the first maxBytes bytes and "hex_omitted" the count left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/id_pattern.h"

struct TapMessage {
  std::string_view time;
  std::string_view subject;
  std::optional<std::uint16_t> id;    // nullopt: the subject names no message ID
  std::optional<std::string_view> name;
  std::uint32_t sender = 0;
  std::string_view call;
  std::span<const std::uint8_t> payload;
};

inline constexpr std::size_t kDefaultTapMaxBytes = 64;

// One line with its '\n'. maxBytes 0 shows every byte.
std::string TapTextLine(const TapMessage& message, std::size_t maxBytes);
std::string TapJsonLine(const TapMessage& message, std::size_t maxBytes);
