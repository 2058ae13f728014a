/*
 * Turns one TapMessage into a finished output line, as text or as JSON. Both formatters ask
 * ShownBytes how much of the payload to print, and report the full length beside the shortened
 * hex, so a reader can tell that bytes were left out. Nothing is kept between calls.
 */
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

// A limit of 0 means no limit. A payload of 4014 bytes with a limit of 64 shows 64, and the
// callers report the other 3950 as left out.
std::size_t ShownBytes(std::size_t length, std::size_t maxBytes) {
  return maxBytes == 0 || length <= maxBytes ? length : maxBytes;
}

}  // namespace

std::string TapTextLine(const TapMessage& message, std::size_t maxBytes) {
  const std::size_t shown = ShownBytes(message.payload.size(), maxBytes);
  std::string line(message.time);
  if (message.id) {
    line += " id=" + IdText(*message.id) + " name=" + (message.name ? std::string(*message.name) : std::string("-"));
  } else {
    // The subject comes from the bus, so control bytes are escaped to keep the output at one line
    // per message.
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
    // The subject is given only when there is no ID.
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
