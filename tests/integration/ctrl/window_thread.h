// A stand-in for the operator window's thread: it holds a single-threaded apartment for its
// whole life (as the application does before it creates the controller) and runs its message
// loop, so router deliveries for a callback registered there run on it, one at a time, as
// they would in the window. Tests hand it work with Post or Call; everything the controller
// expects on the window thread (construction, Initialize, Shutdown, destruction) goes
// through it. Owner thread only. Header-only.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/com/apartment.h"

class CWindowThread {
 public:
  // Long enough for the slowest startup a test makes (two bus connects that are refused,
  // an addmember that finds no monitor, five refused connects to Tavelo).
  static constexpr std::chrono::seconds kCallDeadline{30};

  CWindowThread() {
    std::promise<ApartmentRef> ready;
    std::future<ApartmentRef> apartment = ready.get_future();
    m_thread = std::thread([this, ready = std::move(ready)]() mutable { Run(ready); });
    m_apartment = apartment.get();
  }

  ~CWindowThread() {
    Post([this] { m_done = true; }).wait();
    m_thread.join();
  }

  CWindowThread(const CWindowThread&) = delete;
  CWindowThread& operator=(const CWindowThread&) = delete;

  // Queues work on the window thread; the future holds its result (or its exception).
  template <typename F>
  auto Post(F work) -> std::future<std::invoke_result_t<F>> {
    using Result = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    std::future<Result> result = task->get_future();
    if (!PostToApartment(m_apartment, [task] { (*task)(); })) {
      std::fputs("window thread: its apartment refused a call\n", stderr);
      std::abort();
    }
    return result;
  }

  // Runs work on the window thread and returns its result. A call that does not come back
  // within the deadline leaves a thread stuck in the controller: the test program ends at
  // once, loudly, instead of hanging until the test runner's timeout.
  template <typename F>
  auto Call(F work, std::chrono::seconds deadline = kCallDeadline) -> std::invoke_result_t<F> {
    auto result = Post(std::move(work));
    if (result.wait_for(deadline) != std::future_status::ready) {
      std::fprintf(stderr, "window thread: a call did not return within %lld s\n",
                   static_cast<long long>(deadline.count()));
      std::abort();
    }
    return result.get();
  }

 private:
  void Run(std::promise<ApartmentRef>& ready) {
    CoInitialize(nullptr);
    ready.set_value(CurrentApartment());
    while (!m_done) WaitAndPumpApartment(std::chrono::seconds(1));
    CoUninitialize();
  }

  ApartmentRef m_apartment;
  bool m_done = false;  // window thread only
  std::thread m_thread;
};
