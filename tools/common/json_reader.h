// A reader for the one-line JSON objects that the tools write (record files): objects,
// arrays, strings (every escape, \uXXXX pairs as UTF-8), integers, true, false, null. It
// takes no fractions or exponents, which the tools never write, and nests at most
// kMaxJsonDepth deep. Pure functions: safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

inline constexpr int kMaxJsonDepth = 16;

struct JsonValue;
using JsonArray = std::vector<JsonValue>;
// Member names in order of their text; a name given twice is refused by the reader.
using JsonObject = std::vector<std::pair<std::string, JsonValue>>;

struct JsonValue {
  std::variant<std::nullptr_t, bool, std::int64_t, std::string, JsonArray, JsonObject> value;

  const std::string* AsString() const { return std::get_if<std::string>(&value); }
  const std::int64_t* AsInteger() const { return std::get_if<std::int64_t>(&value); }
  const JsonArray* AsArray() const { return std::get_if<JsonArray>(&value); }
  const JsonObject* AsObject() const { return std::get_if<JsonObject>(&value); }
};

// A member of an object by name, null when absent.
const JsonValue* FindMember(const JsonObject& object, std::string_view name);

struct JsonParse {
  std::optional<JsonValue> value;
  std::string error;  // when value is empty: what was wrong and at which column (1-based)
};

// The whole text must be one value, blanks around it allowed.
JsonParse ParseJson(std::string_view text);
