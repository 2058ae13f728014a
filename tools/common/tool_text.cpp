/*
 * Turns bytes, hex text and clock readings into the forms that the tools print or accept. Both
 * escapers walk the text byte by byte and append to a growing string. The two parsers share
 * HexDigit and answer bad input with nullopt, never with the part read so far. The time_point
 * overload of Rfc3339Text only splits the moment into local time and milliseconds and leaves the
 * formatting to the other.
 */
#include "tools/common/tool_text.h"

#include <cstdio>

std::string EscapeControlBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The unsigned type matters: as a signed char, a UTF-8 byte from 0x80 up would be negative and
  // pass for a control byte.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      // Four characters and the NUL: byte 0x0A becomes \x0A.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // JSON forbids raw bytes below 0x20 in a string; 0x7F would be allowed but is escaped too.
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

namespace {

// The digit's value, 0 to 15, or -1, which both parsers must test before they compute with it.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
      continue;
    }
    // A last digit without a partner, as in "23 6". A blank inside a pair fails below instead,
    // because HexDigit gives -1 for it. Empty or blank text is valid and gives no bytes.
    if (i + 1 >= text.size()) return std::nullopt;
    int high = HexDigit(text[i]);
    int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    i += 2;
  }
  return bytes;
}

std::string HexText(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

std::optional<std::uint16_t> ParseMessageId(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  // Checked after the prefix is cut, so "0x" alone fails as empty. Four digits at most keep the
  // value within 0xFFFF, and the cast below loses nothing.
  if (text.empty() || text.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<std::uint16_t>(value);
}

std::string Rfc3339Text(const std::tm& local, int millis) {
  char text[48];
  std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  const long offset = local.tm_gmtoff;
  // Whole minutes without the sign, which is printed apart: an offset of -12600 seconds gives 210
  // and so "-03:30".
  const long magnitude = (offset < 0 ? -offset : offset) / 60;
  std::snprintf(text + n, sizeof text - n, ".%03d%c%02ld:%02ld", millis, offset < 0 ? '-' : '+', magnitude / 60,
                magnitude % 60);
  return text;
}

std::string Rfc3339Text(std::chrono::system_clock::time_point moment) {
  const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch());
  // Rounding down, not toward zero, keeps millis from 0 to 999 even before 1970: -1500 ms gives
  // second -2 and 500 ms.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::system_clock::time_point(std::chrono::floor<std::chrono::seconds>(sinceEpoch)));
  const auto millis = static_cast<int>(sinceEpoch.count() - static_cast<std::int64_t>(seconds) * 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  return Rfc3339Text(local, millis);
}

std::int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
