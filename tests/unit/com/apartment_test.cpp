#include "platform/com/apartment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/deadline.h"

namespace {

using namespace std::chrono_literals;

// Pumps the calling thread's apartment until done() or the deadline.
template <typename Done>
bool PumpUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    WaitAndPumpApartment(100ms);
  }
  return true;
}

// Every test runs in a fresh thread so that the apartments of the test runner's own thread
// never leak from one test to the next.
template <typename Body>
void InFreshThread(Body body) {
  std::thread(body).join();
}

TEST(ApartmentTest, NestedInitialisationSharesOneApartmentUntilTheLastUninitialise) {
  InFreshThread([] {
    EXPECT_EQ(CurrentApartment(), nullptr);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    const ApartmentRef first = CurrentApartment();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(CurrentApartment(), first);

    CoUninitialize();
    EXPECT_EQ(CurrentApartment(), first);
    EXPECT_TRUE(PostToApartment(first, [] {}));
    CoUninitialize();
    EXPECT_EQ(CurrentApartment(), nullptr);
    EXPECT_FALSE(PostToApartment(first, [] {}));
    CoUninitialize();  // one too many does nothing
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_NE(CurrentApartment(), first);
    CoUninitialize();
  });
}

TEST(ApartmentTest, ReservedArgumentMustBeNull) {
  InFreshThread([] {
    int reserved = 0;
    EXPECT_EQ(CoInitialize(&reserved), E_INVALIDARG);
    EXPECT_EQ(CurrentApartment(), nullptr);
  });
}

TEST(ApartmentTest, PumpWithoutApartmentRunsNothing) {
  InFreshThread([] {
    EXPECT_EQ(PumpApartment(), 0u);
    EXPECT_EQ(WaitAndPumpApartment(0ms), 0u);
    EXPECT_FALSE(PostToApartment(nullptr, [] {}));
  });
}

// Calls from several posters run on the owning thread only, one at a time, and each
// poster's calls in the order it posted them.
TEST(ApartmentTest, CallsFromSeveralThreadsRunOnTheOwnerInPostOrder) {
  constexpr int kPosters = 4;
  constexpr int kCallsEach = 500;
  InFreshThread([] {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    const ApartmentRef apartment = CurrentApartment();
    const std::thread::id owner = std::this_thread::get_id();

    std::vector<std::vector<int>> seen(kPosters);  // touched on the owner thread only
    int total = 0;
    bool offThread = false;
    std::vector<std::jthread> posters;
    for (int p = 0; p < kPosters; ++p) {
      posters.emplace_back([&, p] {
        for (int i = 0; i < kCallsEach; ++i) {
          EXPECT_TRUE(PostToApartment(apartment, [&, p, i] {
            offThread |= std::this_thread::get_id() != owner;
            seen[p].push_back(i);
            ++total;
          }));
        }
      });
    }
    EXPECT_TRUE(PumpUntil([&] { return total == kPosters * kCallsEach; }));
    posters.clear();
    EXPECT_FALSE(offThread);
    for (int p = 0; p < kPosters; ++p) {
      std::vector<int> expected(kCallsEach);
      for (int i = 0; i < kCallsEach; ++i) expected[i] = i;
      EXPECT_EQ(seen[p], expected) << "poster " << p;
    }
    CoUninitialize();
  });
}

TEST(ApartmentTest, CallsPostedWhilePumpingRunInTheSamePump) {
  InFreshThread([] {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    const ApartmentRef apartment = CurrentApartment();
    std::vector<int> order;
    PostToApartment(apartment, [&] {
      order.push_back(1);
      PostToApartment(apartment, [&] { order.push_back(3); });
    });
    PostToApartment(apartment, [&] { order.push_back(2); });
    EXPECT_EQ(PumpApartment(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    CoUninitialize();
  });
}

// Closing drops what is still queued (its captures are released, the calls never run)
// and refuses later posts.
TEST(ApartmentTest, ClosingDropsQueuedCallsAndRefusesLaterPosts) {
  InFreshThread([] {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    const ApartmentRef apartment = CurrentApartment();
    auto capture = std::make_shared<int>(0);
    bool ran = false;
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(PostToApartment(apartment, [capture, &ran] { ran = true; }));
    }
    EXPECT_EQ(capture.use_count(), 4);
    CoUninitialize();
    EXPECT_EQ(capture.use_count(), 1);
    EXPECT_FALSE(PostToApartment(apartment, [&ran] { ran = true; }));
    EXPECT_EQ(PumpApartment(), 0u);
    EXPECT_FALSE(ran);
  });
}

TEST(ApartmentTest, CallThatUninitialisesStopsThePump) {
  InFreshThread([] {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    const ApartmentRef apartment = CurrentApartment();
    bool secondRan = false;
    PostToApartment(apartment, [] { CoUninitialize(); });
    PostToApartment(apartment, [&] { secondRan = true; });
    EXPECT_EQ(PumpApartment(), 1u);
    EXPECT_FALSE(secondRan);
  });
}

TEST(ApartmentTest, ThreadEndingWithoutUninitialiseClosesItsApartment) {
  ApartmentRef apartment;
  std::thread([&] {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    apartment = CurrentApartment();
  }).join();
  ASSERT_NE(apartment, nullptr);
  EXPECT_FALSE(PostToApartment(apartment, [] {}));
}

// The wake hook tells the owner's event loop, from the posting thread, that work is there;
// once cleared it is not called again.
TEST(ApartmentTest, WakeHookRunsOnEachPostUntilCleared) {
  InFreshThread([] {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    const ApartmentRef apartment = CurrentApartment();
    std::mutex lock;
    std::condition_variable woken;
    std::vector<std::thread::id> wakers;  // under lock
    SetApartmentWakeHook([&] {
      std::lock_guard guard(lock);
      wakers.push_back(std::this_thread::get_id());
      woken.notify_all();
    });

    std::thread::id poster;
    std::thread([&] {
      poster = std::this_thread::get_id();
      PostToApartment(apartment, [] {});
      PostToApartment(apartment, [] {});
    }).join();
    {
      std::unique_lock guard(lock);
      ASSERT_TRUE(woken.wait_for(guard, kDeadline, [&] { return wakers.size() == 2; }));
      EXPECT_EQ(wakers[0], poster);
      EXPECT_EQ(wakers[1], poster);
    }
    EXPECT_EQ(PumpApartment(), 2u);

    SetApartmentWakeHook(nullptr);
    std::thread([&] { PostToApartment(apartment, [] {}); }).join();
    EXPECT_EQ(PumpApartment(), 1u);
    {
      std::lock_guard guard(lock);
      EXPECT_EQ(wakers.size(), 2u);
    }
    // Not under lock: the hook took lock under the apartment's hook lock, and closing the
    // apartment takes that hook lock.
    CoUninitialize();
  });
}

TEST(ApartmentTest, WaitAndPumpWakesForAPostFromAnotherThread) {
  InFreshThread([] {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    const ApartmentRef apartment = CurrentApartment();
    bool ran = false;
    std::jthread poster([&] { PostToApartment(apartment, [&] { ran = true; }); });
    EXPECT_TRUE(PumpUntil([&] { return ran; }));
    CoUninitialize();
  });
}

}  // namespace
