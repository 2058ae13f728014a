// The seed corpus of each fuzz target: valid messages built from the message catalogue (one
// per ID that the target's side knows, at its layout size), the bulk and EAM cases over
// every share of the layout, and a few settings files, paths and soft-key tables. The fuzz
// build writes them out (fuzz-seeds); the replay tests run them in memory.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

using FuzzSeeds = std::vector<std::vector<std::uint8_t>>;

// The targets by name: splitter_peer, router_handler, settings, path_mapping, soft_keys.
// Empty for an unknown name.
FuzzSeeds SeedsFor(std::string_view target);

// Every target's name, in a fixed order.
const std::vector<std::string_view>& FuzzTargetNames();
