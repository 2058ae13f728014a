/*
 * Reads one JSON text by recursive descent, with a single position that moves forward through the
 * view. ReadValue picks the reader from the first character, and arrays and objects call back into
 * it for their contents. A failing reader records its reason and returns nullopt, which its
 * callers pass up unchanged. ParseJson makes a new reader for each call, and the result holds
 * copies, so it does not depend on the text afterwards.
 */
#include "tools/common/json_reader.h"

#include "platform/com/utf8.h"

#include <charconv>

namespace {

class CJsonReader {
 public:
  explicit CJsonReader(std::string_view text) : m_text(text) {}

  JsonParse ReadDocument() {
    JsonParse result;
    SkipBlanks();
    std::optional<JsonValue> value = ReadValue(0);
    if (value) {
      SkipBlanks();
      // A complete value followed by more text is still an error, and the test of m_error below
      // then discards the value.
      if (m_pos != m_text.size()) Fail("text after the value");
    }
    if (!m_error.empty()) {
      // The column counts bytes from 1: in "{}x" the error is at position 2, so column 3.
      result.error = m_error + " at column " + std::to_string(m_errorPos + 1);
      return result;
    }
    result.value = std::move(value);
    return result;
  }

 private:
  // Keeps the first reason and its position, the ones closest to the cause. The nullopt it returns
  // converts to whichever optional the caller returns.
  std::nullopt_t Fail(const char* why) {
    if (m_error.empty()) {
      m_error = why;
      m_errorPos = m_pos;
    }
    return std::nullopt;
  }

  // A line feed is not among the blanks, so a line must be passed without its '\n'; a '\r' before
  // it may stay.
  void SkipBlanks() {
    while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\r')) ++m_pos;
  }

  bool Take(char c) {
    SkipBlanks();
    if (m_pos < m_text.size() && m_text[m_pos] == c) {
      ++m_pos;
      return true;
    }
    return false;
  }

  // Does not look at what follows the word. In "truex" the 'x' is refused by the caller, which
  // expects a separator or the end.
  bool TakeWord(std::string_view word) {
    if (m_text.substr(m_pos, word.size()) != word) return false;
    m_pos += word.size();
    return true;
  }

  std::optional<JsonValue> ReadValue(int depth) {
    SkipBlanks();
    if (m_pos >= m_text.size()) return Fail("a value is missing");
    const char c = m_text[m_pos];
    if (c == '{' || c == '[') {
      // The outermost value has depth 0, so 16 nested arrays or objects are read and the 17th
      // opening bracket fails. This bounds the recursion.
      if (depth >= kMaxJsonDepth) return Fail("nested too deep");
      return c == '{' ? ReadObject(depth + 1) : ReadArray(depth + 1);
    }
    if (c == '"') {
      std::optional<std::string> s = ReadString();
      if (!s) return std::nullopt;
      return JsonValue{std::move(*s)};
    }
    if (TakeWord("true")) return JsonValue{true};
    if (TakeWord("false")) return JsonValue{false};
    if (TakeWord("null")) return JsonValue{nullptr};
    if (c == '-' || (c >= '0' && c <= '9')) return ReadInteger();
    return Fail("not a JSON value");
  }

  std::optional<JsonValue> ReadInteger() {
    std::int64_t n = 0;
    const char* begin = m_text.data() + m_pos;
    const char* end = m_text.data() + m_text.size();
    const auto [stop, ec] = std::from_chars(begin, end, n);
    if (ec != std::errc()) return Fail("not an integer in range");
    // from_chars stops at the '.' of "1.5" with 1 already read; without this check the error would
    // be about unexpected text instead.
    if (stop < end && (*stop == '.' || *stop == 'e' || *stop == 'E')) return Fail("only whole numbers are read");
    m_pos += static_cast<std::size_t>(stop - begin);
    return JsonValue{n};
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Moves the position only when all four digits are good, so an error points at the first of
  // them.
  std::optional<unsigned> ReadHex4() {
    if (m_pos + 4 > m_text.size()) return std::nullopt;
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = HexDigit(m_text[m_pos + static_cast<std::size_t>(i)]);
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<unsigned>(d);
    }
    m_pos += 4;
    return v;
  }

  // The position must be on the opening quote, which both callers have checked. On success it is
  // left after the closing one.
  std::optional<std::string> ReadString() {
    ++m_pos;  // the opening quote
    std::string out;
    while (m_pos < m_text.size()) {
      const char c = m_text[m_pos];
      if (c == '"') {
        ++m_pos;
        return out;
      }
      // Where char is signed, the bytes of non-ASCII characters are negative and would be refused
      // as control bytes without the cast.
      if (static_cast<unsigned char>(c) < 0x20) return Fail("a control byte inside a string");
      if (c != '\\') {
        out += c;
        ++m_pos;
        continue;
      }
      // A backslash as the last byte leaves the loop and is reported as a missing closing quote.
      if (++m_pos >= m_text.size()) break;
      const char e = m_text[m_pos++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::optional<unsigned> cp = ReadHex4();
          if (!cp) return Fail("a bad \\u escape");
          if (*cp >= 0xD800 && *cp < 0xDC00) {
            if (!TakeWord("\\u")) return Fail("a lone surrogate in a \\u escape");
            std::optional<unsigned> low = ReadHex4();
            if (!low || *low < 0xDC00 || *low >= 0xE000) return Fail("a lone surrogate in a \\u escape");
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
          } else if (*cp >= 0xDC00 && *cp < 0xE000) {
            return Fail("a lone surrogate in a \\u escape");
          }
          AppendUtf8(out, *cp);
          break;
        }
        default:
          // Steps back so that the reported column is that of the unknown letter.
          --m_pos;
          return Fail("an unknown escape");
      }
    }
    return Fail("a string without its closing quote");
  }

  std::optional<JsonValue> ReadArray(int depth) {
    ++m_pos;
    JsonArray items;
    if (Take(']')) return JsonValue{std::move(items)};
    for (;;) {
      // After a comma a value must follow, so "[1,]" fails here on the ']'.
      std::optional<JsonValue> item = ReadValue(depth);
      if (!item) return std::nullopt;
      items.push_back(std::move(*item));
      if (Take(']')) return JsonValue{std::move(items)};
      if (!Take(',')) return Fail("',' or ']' expected");
    }
  }

  std::optional<JsonValue> ReadObject(int depth) {
    ++m_pos;
    JsonObject members;
    if (Take('}')) return JsonValue{std::move(members)};
    for (;;) {
      SkipBlanks();
      if (m_pos >= m_text.size() || m_text[m_pos] != '"') return Fail("a member name expected");
      std::optional<std::string> name = ReadString();
      if (!name) return std::nullopt;
      // FindMember returns the first match, so a repeated name would hide its later value; it is
      // refused instead.
      if (FindMember(members, *name) != nullptr) return Fail("a member name given twice");
      if (!Take(':')) return Fail("':' expected");
      std::optional<JsonValue> value = ReadValue(depth);
      if (!value) return std::nullopt;
      members.emplace_back(std::move(*name), std::move(*value));
      if (Take('}')) return JsonValue{std::move(members)};
      if (!Take(',')) return Fail("',' or '}' expected");
    }
  }

  std::string_view m_text;
  std::size_t m_pos = 0;
  std::string m_error;
  std::size_t m_errorPos = 0;
};

}  // namespace

// The pointer leads into the object itself and holds only while that object lives and its members
// are not changed.
const JsonValue* FindMember(const JsonObject& object, std::string_view name) {
  for (const auto& [key, value] : object) {
    if (key == name) return &value;
  }
  return nullptr;
}

JsonParse ParseJson(std::string_view text) { return CJsonReader(text).ReadDocument(); }
