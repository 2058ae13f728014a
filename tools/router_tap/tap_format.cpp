#include "tools/router_tap/tap_format.h"

#include <cctype>
#include <cstdio>

#include "tools/common/tool_text.h"

namespace {

std::string IdText(std::uint16_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(id));
  return text;
}

std::size_t ShownBytes(std::size_t length, std::size_t maxBytes) {
  return maxBytes == 0 || length <= maxBytes ? length : maxBytes;
}

bool GlobMatch(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == '*') {
    for (std::size_t skip = 0; skip <= text.size(); ++skip) {
      if (GlobMatch(pattern.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  if (text.empty()) return false;
  if (pattern.front() != '?' && pattern.front() != text.front()) return false;
  return GlobMatch(pattern.substr(1), text.substr(1));
}

}  // namespace

std::string TapTextLine(const TapMessage& message, std::size_t maxBytes) {
  const std::size_t shown = ShownBytes(message.payload.size(), maxBytes);
  std::string line(message.time);
  if (message.id) {
    line += " id=" + IdText(*message.id) + " name=" + (message.name ? std::string(*message.name) : std::string("-"));
  } else {
    line += " id=? subject=" + EscapeControlBytes(message.subject) + " (not a message ID)";
  }
  line += " sender=" + std::to_string(message.sender) +
          " call=" + (message.call.empty() ? std::string("-") : EscapeControlBytes(message.call)) +
          " length=" + std::to_string(message.payload.size()) + " hex=" + HexText(message.payload.data(), shown);
  if (shown < message.payload.size()) line += "...(+" + std::to_string(message.payload.size() - shown) + " bytes)";
  line += '\n';
  return line;
}

std::string TapJsonLine(const TapMessage& message, std::size_t maxBytes) {
  const std::size_t shown = ShownBytes(message.payload.size(), maxBytes);
  std::string line = "{\"time\":" + JsonString(message.time);
  if (message.id) {
    line += ",\"id\":\"" + IdText(*message.id) + "\"";
  } else {
    line += ",\"id\":null,\"subject\":" + JsonString(message.subject);
  }
  line += ",\"name\":" + (message.name ? JsonString(*message.name) : std::string("null")) +
          ",\"sender\":" + std::to_string(message.sender) + ",\"call\":" + JsonString(message.call) +
          ",\"length\":" + std::to_string(message.payload.size()) + ",\"hex\":\"" +
          HexText(message.payload.data(), shown) + "\"";
  if (shown < message.payload.size()) line += ",\"hex_omitted\":" + std::to_string(message.payload.size() - shown);
  line += "}\n";
  return line;
}

std::optional<std::string> ParseIdPattern(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  std::string pattern;
  bool wild = false;
  for (char c : text) {
    if (c == '*' || c == '?') {
      wild = true;
      // A run of '*' matches what one does; collapsed, the match stays cheap.
      if (c == '*' && pattern.ends_with('*')) continue;
      pattern += c;
    } else if (std::isxdigit(static_cast<unsigned char>(c))) {
      pattern += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else {
      return std::nullopt;
    }
  }
  if (pattern.empty()) return std::nullopt;
  std::size_t digitsAndMarks = 0;
  for (char c : pattern) digitsAndMarks += c == '*' ? 0 : 1;
  // More than four digits can match no ID.
  if (digitsAndMarks > 4) return std::nullopt;
  if (!wild) {
    if (pattern.size() > 4) return std::nullopt;
    pattern.insert(0, 4 - pattern.size(), '0');
  }
  return pattern;
}

bool IdPassesFilter(std::optional<std::uint16_t> id, const std::vector<std::string>& patterns) {
  if (patterns.empty()) return true;
  if (!id) return false;
  const std::string digits = IdText(*id);
  for (const std::string& p : patterns) {
    if (GlobMatch(p, digits)) return true;
  }
  return false;
}
