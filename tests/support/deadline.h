// The one deadline of every wait in the tests: generous, so that a loaded machine or a
// sanitizer build never fails a test that is merely slow; reached only when the awaited
// event does not come.
#pragma once

#include <chrono>

inline constexpr std::chrono::seconds kDeadline{10};
