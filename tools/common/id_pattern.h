// Which message IDs an --id option lets through (router-tap, router-send --replay). Pure
// functions: safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// --id's value: a message ID in hex ("6123", "0x6123", "A" for 000A), or a pattern over the
// four upper-case digits where '*' stands for any run of digits and '?' for one ("61*",
// "*23", "6?2?"). Case does not matter. nullopt for anything else.
std::optional<std::string> ParseIdPattern(std::string_view text);

// True when the ID's four upper-case digits match one of the patterns (every ID when there
// are none). A subject that is no message ID matches only when there are no patterns.
bool IdPassesFilter(std::optional<std::uint16_t> id, const std::vector<std::string>& patterns);
