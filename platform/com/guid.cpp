/*
 * Converts GUIDs between their registry text and their fields. Parsing checks length, braces and
 * dashes first, so the hex reads at fixed offsets that follow stay inside the text. Literals go
 * through the same parser, but a malformed one ends the program instead of giving an empty result.
 */
#include "platform/com/guid.h"

#include <cstdio>
#include <cstdlib>

namespace {

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX": the dashes stand at these offsets.
constexpr std::size_t kGuidTextSize = 36;
constexpr std::size_t kDashOffsets[] = {8, 13, 18, 23};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads digits hex digits at text[offset...]; false on a non-hex character.
bool ReadHex(std::string_view text, std::size_t offset, std::size_t digits, std::uint32_t& value) {
  value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int nibble = HexValue(text[offset + i]);
    if (nibble < 0) return false;
    // Each digit moves the earlier ones up four bits: "4C" gives 4, then 4 * 16 + 12 = 76. Eight
    // digits just fill the 32 bits, so callers must not ask for more.
    value = (value << 4) | static_cast<std::uint32_t>(nibble);
  }
  return true;
}

}  // namespace

std::optional<GUID> ParseGuid(std::string_view text) {
  // 38 characters can only be the braced form; a single brace makes 37, which the length test
  // below refuses.
  if (text.size() == kGuidTextSize + 2) {
    if (text.front() != '{' || text.back() != '}') return std::nullopt;
    text = text.substr(1, kGuidTextSize);
  }
  if (text.size() != kGuidTextSize) return std::nullopt;
  for (std::size_t dash : kDashOffsets) {
    if (text[dash] != '-') return std::nullopt;
  }

  GUID guid;
  std::uint32_t value = 0;
  if (!ReadHex(text, 0, 8, value)) return std::nullopt;
  guid.Data1 = value;
  if (!ReadHex(text, 9, 4, value)) return std::nullopt;
  guid.Data2 = static_cast<std::uint16_t>(value);
  if (!ReadHex(text, 14, 4, value)) return std::nullopt;
  guid.Data3 = static_cast<std::uint16_t>(value);
  // Data4: two bytes before the last dash, six after it.
  constexpr std::size_t kData4Offsets[] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (std::size_t i = 0; i < guid.Data4.size(); ++i) {
    if (!ReadHex(text, kData4Offsets[i], 2, value)) return std::nullopt;
    guid.Data4[i] = static_cast<std::uint8_t>(value);
  }
  return guid;
}

std::string GuidToString(const GUID& guid) {
  // 36 characters, two braces and the terminating NUL: 39 bytes.
  char text[kGuidTextSize + 3];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(guid.Data1), static_cast<unsigned>(guid.Data2),
                static_cast<unsigned>(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

GUID GuidFromLiteral(std::string_view text) {
  std::optional<GUID> guid = ParseGuid(text);
  if (!guid) {
    // A string_view need not end in NUL, so its length is passed as the precision.
    std::fprintf(stderr, "malformed GUID literal: %.*s\n", static_cast<int>(text.size()), text.data());
    std::abort();
  }
  return *guid;
}
