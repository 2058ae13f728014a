/*
 * Converts router message IDs to bus subjects and back, reads decimal text into integers, and
 * screens text for control bytes. The subject writer and reader mirror each other, so an ID
 * survives the round trip. Both decimal parsers share one digit reader and differ in the limit
 * they pass it.
 */
#include "platform/bus/bus_wire.h"

#include <cstdio>
#include <limits>

std::string RouterSubject(std::uint16_t id) {
  char buffer[kRouterSubjectBufferSize];
  return FormatRouterSubject(id, buffer);
}

const char* FormatRouterSubject(std::uint16_t id, char (&buffer)[kRouterSubjectBufferSize]) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  kRouterSubjectPrefix.copy(buffer, kRouterSubjectPrefix.size());
  char* digits = buffer + kRouterSubjectPrefix.size();
  // Filled from the right, as each step takes the lowest four bits; 0x2A gives "002A", zeros kept.
  for (int i = 3; i >= 0; --i) {
    digits[i] = kHexDigits[id & 0xF];
    id = static_cast<std::uint16_t>(id >> 4);
  }
  digits[4] = '\0';
  return buffer;
}

std::optional<std::uint16_t> RouterIdFromSubject(std::string_view subject) {
  // Exactly four digits may follow the prefix, so the 16-bit id below cannot overflow.
  if (subject.size() != kRouterSubjectPrefix.size() + 4 || !subject.starts_with(kRouterSubjectPrefix)) {
    return std::nullopt;
  }
  std::uint16_t id = 0;
  for (char c : subject.substr(kRouterSubjectPrefix.size())) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    id = static_cast<std::uint16_t>(id * 16 + digit);
  }
  return id;
}

namespace {

std::optional<std::uint64_t> ParseDigits(std::string_view text, std::uint64_t limit) {
  // Ten digits fit 4294967295, and even 9999999999 cannot overflow 64 bits before the limit check.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > limit) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint32_t> ParseDecimalU32(std::string_view text) {
  auto value = ParseDigits(text, std::numeric_limits<std::uint32_t>::max());
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::int32_t> ParseDecimalI32(std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  // The negative side reaches one further: "-2147483648" passes, "2147483648" does not.
  std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
  auto value = ParseDigits(text, limit);
  if (!value) return std::nullopt;
  std::int64_t signedValue = negative ? -static_cast<std::int64_t>(*value) : static_cast<std::int64_t>(*value);
  return static_cast<std::int32_t>(signedValue);
}

bool IsSafeHeaderValue(std::string_view text) {
  // Unsigned, so UTF-8 bytes from 0x80 up don't compare as negative and fail.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}
