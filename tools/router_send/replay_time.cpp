/*
 * Reads a timestamp strictly from left to right with one shared position, then turns the date into
 * a day count and the whole into UTC nanoseconds. Digits and Take move the position only when they
 * succeed, which lets the parser try alternatives such as 'T' or 't' at the same place. Ranges are
 * checked before any arithmetic uses the fields.
 */
#include "tools/router_send/replay_time.h"

namespace {

// Nanoseconds in 64 bits reach into 2262; the years after 2200 are no recording's.
constexpr unsigned kLastYear = 2200;

// Howard Hinnant's days_from_civil: days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the year before, which puts the leap day last in the
  // shifted year.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the count for 1970-01-01 itself: y becomes 1969, era 4, yoe 369, doy 306 and doe
  // 135080, so 584388 + 135080 - 719468 gives 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool IsLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12, or the index leaves the table.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Exactly `width` decimal digits at text[*pos], advancing *pos.
std::optional<unsigned> Digits(std::string_view text, std::size_t* pos, std::size_t width) {
  if (*pos + width > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = text[*pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  *pos += width;
  return value;
}

bool Take(std::string_view text, std::size_t* pos, char c) {
  if (*pos >= text.size() || text[*pos] != c) return false;
  ++*pos;
  return true;
}

}  // namespace

std::optional<std::int64_t> ParseRfc3339Ns(std::string_view text) {
  std::size_t pos = 0;
  const auto year = Digits(text, &pos, 4);
  if (!year || !Take(text, &pos, '-')) return std::nullopt;
  const auto month = Digits(text, &pos, 2);
  if (!month || !Take(text, &pos, '-')) return std::nullopt;
  const auto day = Digits(text, &pos, 2);
  if (!day || !(Take(text, &pos, 'T') || Take(text, &pos, 't'))) return std::nullopt;
  const auto hour = Digits(text, &pos, 2);
  if (!hour || !Take(text, &pos, ':')) return std::nullopt;
  const auto minute = Digits(text, &pos, 2);
  if (!minute || !Take(text, &pos, ':')) return std::nullopt;
  const auto second = Digits(text, &pos, 2);
  if (!second) return std::nullopt;
  // The order matters: the month is tested before DaysInMonth indexes its table with it. A leap
  // second (60) is refused.
  if (*year < 1970 || *year > kLastYear || *month < 1 || *month > 12 || *day < 1 || *day > DaysInMonth(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  std::int64_t fractionNs = 0;
  if (Take(text, &pos, '.')) {
    std::int64_t scale = 100'000'000;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // A tenth digit is refused, not rounded. Each digit adds at its own scale, so ".605" gives
      // 600,000,000 + 5,000,000 ns and needs no padding.
      if (++digits > 9) return std::nullopt;
      fractionNs += (text[pos++] - '0') * scale;
      scale /= 10;
    }
    if (digits == 0) return std::nullopt;
  }
  std::int64_t offsetSeconds = 0;
  if (Take(text, &pos, 'Z') || Take(text, &pos, 'z')) {
    offsetSeconds = 0;
  } else {
    // The sign is looked at before Take steps over it.
    const bool west = pos < text.size() && text[pos] == '-';
    if (!Take(text, &pos, '+') && !Take(text, &pos, '-')) return std::nullopt;
    const auto offsetHours = Digits(text, &pos, 2);
    if (!offsetHours || !Take(text, &pos, ':')) return std::nullopt;
    const auto offsetMinutes = Digits(text, &pos, 2);
    if (!offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59) return std::nullopt;
    offsetSeconds = (west ? -1 : 1) * (static_cast<std::int64_t>(*offsetHours) * 3600 + *offsetMinutes * 60);
  }
  // Trailing text, even a space, makes the whole time invalid.
  if (pos != text.size()) return std::nullopt;
  // Local time minus its offset is UTC: 06:40:01+02:00 becomes 04:40:01. The result can be
  // negative, as 1970-01-01T00:00:00+01:00 gives -3600 s.
  const std::int64_t seconds = DaysFromCivil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second -
                               offsetSeconds;
  return seconds * 1'000'000'000 + fractionNs;
}
