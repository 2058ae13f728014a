/*
 * Builds the list of timed sends that the simulator plays, either fixed in code or parsed from a
 * script. ParseScenarioScript splits the stream into lines and skips blanks and comments;
 * ParseLine takes the delay and passes the remainder to ParseMaps or ParseHexBytes. These helpers
 * return nullopt on success and a reason on failure, to which the line number is added at the top.
 */
#include "tools/tavelo_sim/scenario.h"

#include <cctype>
#include <charconv>
#include <string_view>

#include "wire/message_ids.h"

namespace tavelo_sim {
namespace {

constexpr std::uint32_t kBuiltInStepDelayMs = 200;
// A router-side ID: Tavelo never sends it, so the proxy reports it as unrecognisable.
constexpr std::size_t kUnknownToProxySize = 8;

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Takes the next blank-separated word and moves `s` past it, leaving the blank that ended it: "
// 250 01" gives "250" and leaves " 01". An empty result means nothing is left.
std::string_view NextToken(std::string_view& s) {
  s = TrimLeft(s);
  std::size_t end = 0;
  while (end < s.size() && s[end] != ' ' && s[end] != '\t') ++end;
  std::string_view token = s.substr(0, end);
  s.remove_prefix(end);
  return token;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends to `frame`, which must come in empty for the size checks at the end to hold. Digits may
// be grouped freely in pairs, so "0161 06" equals "01 61 06". The length field is not compared
// with the byte count, which lets a script send a frame with a false length.
std::optional<std::string> ParseHexBytes(std::string_view rest, Frame& frame) {
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  for (std::string_view token = NextToken(rest); !token.empty(); token = NextToken(rest)) {
    if (token.size() % 2 != 0) return "odd number of hex digits in '" + std::string(token) + "'";
    for (std::size_t i = 0; i < token.size(); i += 2) {
      const int hi = HexValue(token[i]);
      const int lo = HexValue(token[i + 1]);
      if (hi < 0 || lo < 0) return "not a hex byte: '" + std::string(token.substr(i, 2)) + "'";
      frame.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
  }
  if (frame.size() < kMessageHeaderSize) return "a frame needs at least its 4 header bytes";
  if (frame.size() > 0xFFFF) return "a frame holds at most 65535 bytes";
  return std::nullopt;
}

std::optional<std::string> Unescape(std::string_view text, std::string& out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return "'\\' at the end of the text";
    switch (text[i]) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case 'x': {
        // A missing digit gives -1 just as a wrong one does, so one test covers a text that ends
        // inside the escape.
        const int hi = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
        const int lo = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) return "'\\x' needs two hex digits";
        out += static_cast<char>(hi << 4 | lo);
        // Skips the two digits; the loop's own ++i then steps past the last of them.
        i += 2;
        break;
      }
      default: return std::string("unknown escape '\\") + text[i] + "'";
    }
  }
  return std::nullopt;
}

std::optional<std::string> ParseMaps(std::string_view rest, Frame& frame) {
  const std::string_view station = NextToken(rest);
  if (station.empty()) return "maps needs a station name";
  // The field runs from offset 337 to 451, 114 bytes, and one is kept for the closing NUL, so 113
  // characters is the longest name. BuildMapsText would cut a longer one silently; here the
  // script's writer is told.
  if (station.size() >= kRecordCountOffset - kRecordStationNameOffset) return "station name too long";
  // One blank separates the station from the text; further blanks belong to the text.
  if (!rest.empty()) rest.remove_prefix(1);
  std::string text;
  if (auto error = Unescape(rest, text)) return error;
  // Measured after unescaping, as the limit is on bytes sent: "\x41" is four characters in the
  // script but one byte here.
  if (text.size() > kMaxRecordTextSize) return "text longer than " + std::to_string(kMaxRecordTextSize) + " bytes";
  frame = BuildMapsText(station, text);
  return std::nullopt;
}

std::optional<std::string> ParseLine(std::string_view line, ScenarioStep& step) {
  const std::string_view delay = NextToken(line);
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(delay.data(), delay.data() + delay.size(), value);
  // The end check refuses trailing characters, such as "250ms", and ec covers an empty word, a
  // sign and a number too big for 32 bits.
  if (ec != std::errc() || end != delay.data() + delay.size() || value > kMaxStepDelayMs) {
    return "expected a delay in milliseconds (0 to " + std::to_string(kMaxStepDelayMs) +
           "), found '" + std::string(delay) + "'";
  }
  step.delayMs = value;
  std::string_view rest = TrimLeft(line);
  if (rest.empty() || rest.front() == '#') return "nothing to send after the delay";
  // A bare "maps" goes to ParseMaps too, for its message about the station; "mapsX" falls through
  // and is refused as hex. On a maps line '#' has no special meaning after the keyword.
  if (rest.substr(0, 5) == "maps " || rest == "maps") {
    rest.remove_prefix(4);
    return ParseMaps(rest, step.frame);
  }
  return ParseHexBytes(rest, step.frame);
}

}  // namespace

Scenario BuiltInScenario() {
  Frame unknown = BuildFrame(C_MSG_ID_SCENARIO_CONFIGURATION, kUnknownToProxySize);
  return {
      {kBuiltInStepDelayMs, BuildTrainingInitiatedResponse()},
      {kBuiltInStepDelayMs, BuildMapsText("TSEC-1", "EAM 1200Z RELAY CHECK\nACKNOWLEDGE ON NET 2")},
      {kBuiltInStepDelayMs, BuildPbxDataResponse("551234", {1, 2, 3})},
      {kBuiltInStepDelayMs, std::move(unknown)},
  };
}

std::optional<ScriptError> ParseScenarioScript(std::istream& in, Scenario& out) {
  std::string raw;
  std::size_t number = 0;
  while (std::getline(in, raw)) {
    ++number;
    std::string_view line = raw;
    // getline leaves the '\r' of a script with CRLF line ends; on a maps line it would be sent as
    // part of the text.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (const auto body = TrimLeft(line); body.empty() || body.front() == '#') continue;
    ScenarioStep step;
    // Steps from earlier lines remain in `out` after an error.
    if (auto reason = ParseLine(line, step)) return ScriptError{number, std::move(*reason)};
    out.push_back(std::move(step));
  }
  // getline ends the loop both at the end of the file and on a failed read; only bad() tells a
  // read error from a normal end.
  if (in.bad()) return ScriptError{number, "read error"};
  return std::nullopt;
}

}  // namespace tavelo_sim
