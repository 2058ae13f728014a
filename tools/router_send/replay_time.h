// The times of a replay's --from and --to, and of a record line's "t": RFC 3339 with a zone,
// as router-tap writes them ("2026-12-24T06:40:01.605+00:00"), seconds' fraction optional
// (up to nine digits), "Z" for +00:00. Pure functions: safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Nanoseconds since 1970-01-01T00:00:00Z; nullopt for any other text or a field out of range
// (month 13, minute 60, an offset beyond 23:59; years 1970 to 2200).
std::optional<std::int64_t> ParseRfc3339Ns(std::string_view text);
