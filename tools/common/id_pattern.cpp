/*
 * Turns an --id value into a normalised pattern and matches message IDs against such patterns.
 * ParseIdPattern yields upper-case digits and wildcards, and IdPassesFilter writes the ID in the
 * same form, so the matching can compare characters directly.
 */
#include "tools/common/id_pattern.h"

#include <cctype>
#include <cstdio>

namespace {

// Consumes both texts from the front by recursion. A '*' tries every length, none included: "*23"
// against "6123" succeeds when it skips two characters and "23" is left.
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

std::string IdText(std::uint16_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(id));
  return text;
}

}  // namespace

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
  // A '*' may stand for nothing, so it does not count: "61*" needs two digits, "6?2?" four.
  for (char c : pattern) digitsAndMarks += c == '*' ? 0 : 1;
  // More than four digits can match no ID.
  if (digitsAndMarks > 4) return std::nullopt;
  // Only a plain ID is padded, "A" to "000A"; zeros in front of a wildcard pattern would change
  // what it matches.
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
