#include "platform/files/profile.h"

#include <ini.h>

#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/files/text_file.h"

namespace {

struct ProfileLookup {
  std::string_view section;
  std::string_view key;
  std::optional<std::string> value;  // the first match
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

std::string_view Unquoted(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

int OnEntry(void* user, const char* section, const char* name, const char* value) {
  auto* lookup = static_cast<ProfileLookup*>(user);
  if (!lookup->value && name != nullptr && value != nullptr && EqualNoCase(Trimmed(section), lookup->section) &&
      EqualNoCase(Trimmed(name), lookup->key)) {
    lookup->value = std::string(Unquoted(Trimmed(value)));
  }
  return 1;  // keep going: a non-zero result only tells the parser the line was fine
}

// The parser reads lines through the text-mode file, so the open refuses directories and
// FIFOs and CR LF arrives as LF. Two habits of the parser are kept away from it here:
// a line longer than its buffer is cut (the parser would read the rest as a line of its
// own), and an indented line is handed over unindented (the parser would take it as the
// continuation of the previous value, where the settings files mean a key of its own).
char* ReadLine(char* buffer, int capacity, void* stream) {
  auto* file = static_cast<CTextFile*>(stream);
  // Lengths are the counts stored, not strlen: a NUL inside a line must not make the bytes
  // behind it look like the start of the next line.
  const int stored = file->GetLine(buffer, capacity);
  if (stored == 0) return nullptr;
  if (stored + 1 == capacity && buffer[stored - 1] != '\n') {
    char rest[256];
    for (int restStored; (restStored = file->GetLine(rest, sizeof rest)) > 0;) {
      if (rest[restStored - 1] == '\n') break;
    }
  }
  const std::size_t length = std::strlen(buffer);
  std::size_t blanks = 0;
  while (blanks < length && (buffer[blanks] == ' ' || buffer[blanks] == '\t')) ++blanks;
  std::memmove(buffer, buffer + blanks, length - blanks + 1);
  return buffer;
}

std::optional<std::string> Lookup(std::string_view windowsPath, const std::string& root, std::string_view section,
                                  std::string_view key) {
  CTextFile file = CTextFile::OpenMapped(windowsPath, root, CTextFile::Mode::kRead);
  if (!file.IsOpen()) return std::nullopt;
  ProfileLookup lookup{Trimmed(section), Trimmed(key), std::nullopt};
  // Parse errors are not failures here: whatever well-formed lines were found count.
  ini_parse_stream(ReadLine, &file, OnEntry, &lookup);
  return lookup.value;
}

}  // namespace

int ParseProfileInt(std::string_view value, int defaultValue) {
  std::size_t at = 0;
  while (at < value.size() && (value[at] == ' ' || value[at] == '\t')) ++at;
  bool negative = false;
  if (at < value.size() && (value[at] == '-' || value[at] == '+')) negative = value[at++] == '-';
  if (at == value.size() || value[at] < '0' || value[at] > '9') return defaultValue;
  std::uint32_t number = 0;
  for (; at < value.size() && value[at] >= '0' && value[at] <= '9'; ++at) {
    number = number * 10u + static_cast<std::uint32_t>(value[at] - '0');
  }
  if (negative) number = 0u - number;
  return static_cast<int>(number);
}

int GetPrivateProfileInt(std::string_view windowsPath, const std::string& root, std::string_view section,
                         std::string_view key, int defaultValue) {
  const std::optional<std::string> value = Lookup(windowsPath, root, section, key);
  return value ? ParseProfileInt(*value, defaultValue) : defaultValue;
}

std::string GetPrivateProfileString(std::string_view windowsPath, const std::string& root,
                                    std::string_view section, std::string_view key,
                                    std::string_view defaultValue) {
  std::optional<std::string> value = Lookup(windowsPath, root, section, key);
  if (!value || value->empty()) return std::string(defaultValue);
  return std::move(*value);
}
