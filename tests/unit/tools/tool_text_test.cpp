/*
 * Checks that a local time and its milliseconds are written as an RFC 3339 time with three
 * fraction digits and a signed offset.
 */
#include "tools/common/tool_text.h"

#include <gtest/gtest.h>

namespace {

struct Rfc3339Case {
  const char* name;
  long offsetSeconds;
  int millis;
  const char* text;
};

const Rfc3339Case kRfc3339Cases[] = {
    {"Utc", 0, 605, "2026-12-24T06:40:01.605+00:00"},
    {"East", 3600, 5, "2026-12-24T06:40:01.005+01:00"},
    {"EastWithMinutes", 5 * 3600 + 45 * 60, 0, "2026-12-24T06:40:01.000+05:45"},
    {"WestWithMinutes", -(3 * 3600 + 30 * 60), 999, "2026-12-24T06:40:01.999-03:30"},
    {"FarWest", -12 * 3600, 1, "2026-12-24T06:40:01.001-12:00"},
};

TEST(Rfc3339TextTest, WritesTheLocalTimeWithItsOffset) {
  for (const Rfc3339Case& c : kRfc3339Cases) {
    SCOPED_TRACE(c.name);
    std::tm local{};
    // struct tm counts years from 1900 and months from 0, so month 11 is December.
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 24;
    local.tm_hour = 6;
    local.tm_min = 40;
    local.tm_sec = 1;
    // Seconds east of UTC, negative to the west: -12600 must give -03:30.
    local.tm_gmtoff = c.offsetSeconds;
    EXPECT_EQ(Rfc3339Text(local, c.millis), c.text);
  }
}

}  // namespace
