// A step that must end: run on a thread of its own, or already under way as a future, and
// waited for up to the deadline. A step that never returns (a worker that cannot be stopped)
// cannot be abandoned safely, since it uses the test's objects, so the test program ends at
// once, loudly, instead of hanging. For the test's thread. Header-only.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <utility>

#include "tests/support/deadline.h"

namespace test_support {

template <typename Result>
Result EndsWithin(const char* what, std::future<Result>& done) {
  if (done.wait_for(kDeadline) != std::future_status::ready) {
    std::fprintf(stderr, "FATAL: %s did not return within %lld s\n", what,
                 static_cast<long long>(std::chrono::seconds(kDeadline).count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  return done.get();
}

template <typename Work>
void FinishesWithin(const char* what, Work work) {
  auto done = std::async(std::launch::async, std::move(work));
  EndsWithin(what, done);
}

}  // namespace test_support
